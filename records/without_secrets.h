// The name of a record file or place, or any text that holds one, as it may
// be shown. Only a server name (postgres/name.h) can hold a secret; the
// server wing, which reads those names, keeps the rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

// A text (a message, a name) as it may be shown: in every server name it
// holds, whatever could be a password is replaced by "***", so that no
// message, window or log shows one, also of a name refused for it.
std::string WithoutSecrets(std::string_view text);

// Why a name that carries a password is refused (it is no name a record
// file may have), or nothing for a name that carries none.
std::optional<std::string> SecretRefusal(std::string_view name);

}  // namespace records
