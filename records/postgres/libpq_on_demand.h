// libpq, PostgreSQL's client library, opened on the first call of a
// connection to a server rather than with the program (libpq_on_demand.cpp).
#pragma once

namespace records::postgres {

// Whether libpq is there to be called; it is opened by the first asking.
bool LibpqLoaded();

}  // namespace records::postgres
