/*
 * Runs a shell under its own session bus, has it unlock a keyring daemon there, and passes the bus
 * address back through a file. Two files in the private home steer the session: "bus" appears when
 * it is ready, and "keep" holds it open until the destructor removes it.
 */
#include "testlab/secrets/secret_service_session.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform-linux/process/posix_command_runner.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

// The address is written under another name and then moved, so "bus" never exists half written.
// printf %s adds no line end to the password.
constexpr const char* kSessionScript =
    "printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
    "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$HOME/bus.tmp\"; "
    "mv \"$HOME/bus.tmp\" \"$HOME/bus\"; "
    "while [ -e \"$HOME/keep\" ]; do sleep 0.1; done";

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

SecretServiceSession::SecretServiceSession() {
  const std::string home = home_.path().string();
  // Must exist before the shell starts, or its closing loop would end at once and take the bus
  // with it.
  std::ofstream(home_.file("keep")) << "";
  // env -i drops the caller's variables, its bus address among them. After the script, "sh"
  // becomes $0 and the next argument $1.
  session_ = BackgroundProgram(
      {"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + home,
       "XDG_DATA_HOME=" + home + "/data", "dbus-run-session", "--", "sh", "-c", kSessionScript,
       "sh", "lab-keyring-password"},
      home_.file("session.log"));
  if (!waitUntil([&] { return std::filesystem::exists(home_.file("bus")); })) {
    throw std::runtime_error("the secret service session did not start: " +
                             readAll(home_.file("session.log")));
  }
  environment_ = {{"PATH", "/usr/bin:/bin"},
                  {"HOME", home},
                  {"XDG_RUNTIME_DIR", home},
                  {"DBUS_SESSION_BUS_ADDRESS", readAll(home_.file("bus"))}};
}

SecretServiceSession::~SecretServiceSession() {
  std::filesystem::remove(home_.file("keep"));
  waitUntil([&] { return !session_.isRunning(); });
}

CommandResult SecretServiceSession::secretTool(const std::vector<std::string>& arguments,
                                               const std::string& input) const {
  PosixCommandRunner runner(environment_);
  return runner.runWithInput("/usr/bin/secret-tool", arguments, input, 30);
}

}  // namespace pelorin::testlab
