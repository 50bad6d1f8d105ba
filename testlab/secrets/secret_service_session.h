#pragma once

#include <string>

#include "core/platform/command_result.h"
#include "core/platform/launch_request.h"
#include "testlab/lab_process.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// A private desktop secret service: a session bus of its own
// (dbus-run-session) with gnome-keyring's secret service on it, its login
// keyring unlocked with a password given on standard input. Keyrings live
// in a private home folder; nothing of the machine's own session is used.
// Programs reach it with `environment()`. Ready when constructed; the
// session ends with the object (its shell ends, dbus-run-session stops the
// bus, and the keyring daemon leaves with the bus).
class SecretServiceSession {
 public:
  SecretServiceSession();
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // PATH, HOME, XDG_RUNTIME_DIR and the session bus's address.
  const EnvironmentVariables& environment() const { return environment_; }
  // Runs secret-tool with these arguments in the session.
  CommandResult secretTool(const std::vector<std::string>& arguments,
                           const std::string& input = "") const;

 private:
  TempDirectory home_;
  BackgroundProgram session_;
  EnvironmentVariables environment_;
};

}  // namespace pelorin::testlab
