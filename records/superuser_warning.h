// A run that reaches a server as a superuser is told so, once: a superuser
// runs whatever a place's tables carry (a function a view calls, a rule)
// with every right, and reads what no role of the office may read. The
// office's role must not be one (docs/server.md, "For the database's
// administrator").
#pragma once

#include <string>

namespace records {

class SuperuserListener {
 public:
  virtual ~SuperuserListener() = default;
  // `role` is the role the connection was made as.
  virtual void ConnectedAsSuperuser(const std::string& role) = 0;
};

// One for the process: the program that can say it sets it.
void SetSuperuserListener(SuperuserListener* listener);

// For the server connection: tells the listener, the first time only.
void TellConnectedAsSuperuser(const std::string& role);

}  // namespace records
