// A stream for the tool's messages that hides, line by line, whatever could
// be a password in every server name a line holds (records/without_secrets.h):
// a name refused for its password is echoed by every command, and by the
// argument parser, before the reason.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace ampgen::cli {

class SecretsHiddenOutput : public std::streambuf {
 public:
  explicit SecretsHiddenOutput(std::ostream& to) : to_(to) {}
  ~SecretsHiddenOutput() override { sync(); }
  SecretsHiddenOutput(const SecretsHiddenOutput&) = delete;
  SecretsHiddenOutput& operator=(const SecretsHiddenOutput&) = delete;

 protected:
  int_type overflow(int_type c) override;
  // Writes out a line begun, as it stands.
  int sync() override;

 private:
  bool WriteLine();
  std::ostream& to_;
  std::string line_;
};

}  // namespace ampgen::cli
