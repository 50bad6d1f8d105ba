#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelorin {

// How one run of the exit-server script over SSH ended. `message` is the
// user text that says why it failed (none when it succeeded); `output` is
// what the server printed (ssh's output and errors together).
struct ServerScriptResult {
  bool ok = false;
  std::string output;
  std::optional<std::int32_t> exitCode;
  std::optional<std::string> message;
  bool timedOut = false;
  bool canceled = false;

  friend bool operator==(const ServerScriptResult&, const ServerScriptResult&) = default;
};

// What one run needs. The password is taken over by the runner, which wipes
// the request's copy; it never reaches an argument, the environment, a file
// or a log. `knownHostsFile` is where the server's key is recorded on first
// contact and checked on every later one (one file per exit); none: ssh's
// own known-hosts file of the user.
struct ServerScriptRequest {
  std::string host;
  std::string user;
  std::string password;
  std::string script;
  std::optional<std::string> knownHostsFile;
};

// Pieces of the run's output, in order, each valid UTF-8; called on the
// run's output thread.
using ServerScriptOutputHandler = std::function<void(const std::string& piece)>;

// One run in progress: its result when it ends, and a way to stop it.
class ServerScriptTask {
 public:
  virtual ~ServerScriptTask() = default;
  // Stops the run (SIGTERM to ssh); any number of times, from any thread.
  virtual void cancel() = 0;
  // Waits for the run's end.
  virtual ServerScriptResult result() = 0;
  // The result when the run has ended, without waiting.
  virtual std::optional<ServerScriptResult> finished() = 0;
};

// Runs the exit-server script on the user's server.
class ServerScriptRunning {
 public:
  virtual ~ServerScriptRunning() = default;
  virtual bool isAvailable() const = 0;
  // Starts a run on threads of its own and returns at once. Never throws:
  // every failure ends up in the result. `onFinished`, when given, is
  // called once with the result, on the run's worker thread.
  virtual std::shared_ptr<ServerScriptTask> start(
      ServerScriptRequest request, ServerScriptOutputHandler onOutput,
      std::function<void(const ServerScriptResult&)> onFinished = {}) = 0;
};

}  // namespace pelorin
