#pragma once

#include <cstdint>
#include <memory>

#include "agent/ssh/server_script_running.h"
#include "core/backends/exit-server/script_output_tail.h"

namespace pelorin {

// One running exit-server script, as the agent keeps it while
// "exit.runServerScript" lasts: its number in the agent's run counter, the
// tail of its output the state shows, the task that runs it, and whether a
// cancel was asked for. The tail is shared with the runner's output thread;
// everything else belongs to the agent's own executor.
class ScriptRun {
 public:
  explicit ScriptRun(std::int64_t sequence)
      : sequence_(sequence), tail_(std::make_shared<ScriptOutputTail>()) {}

  std::int64_t sequence() const { return sequence_; }
  const std::shared_ptr<ScriptOutputTail>& tail() const { return tail_; }

  // The runner's output handler: every piece goes into the tail.
  ServerScriptOutputHandler outputHandler() const {
    return [tail = tail_](const std::string& piece) { tail->append(piece); };
  }

  // Starts the run unless a cancel came first; false when it did not start.
  bool start(ServerScriptRunning& runner, ServerScriptRequest request,
             std::function<void(const ServerScriptResult&)> onFinished = {}) {
    if (cancelRequested_) return false;
    task_ = runner.start(std::move(request), outputHandler(), std::move(onFinished));
    return true;
  }

  // Asks the run to stop; a run that has not started never starts.
  void cancel() {
    cancelRequested_ = true;
    if (task_) task_->cancel();
  }

  bool cancelRequested() const { return cancelRequested_; }
  const std::shared_ptr<ServerScriptTask>& task() const { return task_; }

 private:
  const std::int64_t sequence_;
  const std::shared_ptr<ScriptOutputTail> tail_;
  std::shared_ptr<ServerScriptTask> task_;
  bool cancelRequested_ = false;
};

}  // namespace pelorin
