#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/ssh/server_script_running.h"
#include "core/platform/launch_request.h"
#include "platform-linux/network/system_programs.h"

namespace pelorin {

// Runs the exit-server script on the user's server with the system's ssh:
// password login only, the password handed over through an askpass script
// that reads a private named pipe, the script fed to a remote "bash -s" on
// ssh's standard input, output streamed while it is collected, a time
// limit, and cancelling.
class SSHServerScriptRunner : public ServerScriptRunning {
 public:
  struct Settings {
    std::vector<std::string> candidates = systemProgramPaths("ssh");
    EnvironmentVariables environment;  // the whole environment of ssh
    double timeoutSeconds = 600;
    std::optional<std::string> scratchBase;  // preferred parent of the run's private folder
    // Whether a path is an executable file; none: access(X_OK) on a regular file.
    std::function<bool(const std::string&)> isExecutable;
    // The waits after SIGTERM and after SIGKILL before ssh counts as stuck.
    double killGraceSeconds = 5;
  };

  explicit SSHServerScriptRunner(Settings settings);

  const std::optional<std::string>& executable() const { return executable_; }
  bool isAvailable() const override { return executable_.has_value(); }
  std::shared_ptr<ServerScriptTask> start(
      ServerScriptRequest request, ServerScriptOutputHandler onOutput,
      std::function<void(const ServerScriptResult&)> onFinished = {}) override;

  // Starts a run and waits for its result.
  ServerScriptResult run(ServerScriptRequest request, ServerScriptOutputHandler onOutput = {});

  // ssh's arguments: the fixed options, the known-hosts file when there is
  // one, then "user@host bash -s".
  static std::vector<std::string> sshArguments(
      const std::string& user, const std::string& host,
      const std::optional<std::string>& knownHostsFile = std::nullopt);

  // The user text for how ssh ended (none for success).
  static std::optional<std::string> failureMessage(std::int32_t exitCode, std::string_view output,
                                                   bool timedOut);

  // A new private (0700) folder "pelorin-ssh-XXXXXX" under the scratch base,
  // else under an absolute XDG_RUNTIME_DIR, else under the temporary folder.
  static std::optional<std::string> makeScratchDirectory(
      const std::optional<std::string>& scratchBase, const EnvironmentVariables& environment);

  // The askpass script that makes ssh read the password from the pipe.
  static std::string askpassScript(const std::string& pipePath);

  // "SHA256:..." of the first key a known-hosts file holds, as ssh shows it.
  static std::optional<std::string> knownHostFingerprint(const std::string& knownHostsFile);

 private:
  std::optional<std::string> executable_;
  Settings settings_;
};

}  // namespace pelorin
