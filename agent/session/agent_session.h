#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/protocol/agent_dispatcher.h"
#include "core/base/time_point.h"
#include "core/dispatch/work_queue.h"
#include "core/json/json_value.h"

namespace pelorin {

class AgentOutput;

// Joins the interface's request stream to the dispatcher: a reader thread
// ("pelorin.agent.stdin") cuts the input into lines; on the main executor
// each line runs either at once in a task of its own (the concurrent
// commands: hello, state, probes, log reads, script runs and the like) or
// in arrival order through the one command queue. Every reply is written
// as one line, then the state is pushed when its line changed; a tick
// pushes it too. The session finishes when the input ends (after the queue
// drained, at most `drainTimeout`), when app.quit was answered, when a
// signal asks it to drain, or when a state line cannot be written.
//
// Created, used and destroyed on the main executor.
class AgentSession {
 public:
  struct Options {
    int input = 0;
    int output = 1;
    Seconds tick{1.0};
    Seconds drainTimeout{5.0};
  };

  struct Hooks {
    // The state event line, built afresh from the model's state
    // ({"data": state, "event": "state"} and its line feed).
    std::function<std::string()> stateLine;
    // Cancels the model's background work; called by `finish`.
    std::function<void()> cancelModelTasks;
    // Called once, as the last step of finishing.
    std::function<void()> onExit;
  };

  AgentSession(WorkQueue& mainQueue, std::shared_ptr<AgentDispatcher> dispatcher, Hooks hooks,
               Options options);
  ~AgentSession();
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // Starts the reader thread and the tick. Once.
  void start();
  // One request line: to a task of its own or to the command queue.
  void route(std::string line);
  // Takes no more queued lines, waits for the queue to empty (at most the
  // drain time-out) and finishes. Harmless twice.
  void drain();
  // Ends the session: queued lines are dropped, the tick stops, the commands
  // it started that still run as tasks of their own are cancelled, then the
  // model's tasks, and onExit runs. Only the first call counts.
  void finish();
  // Writes the state event when its line differs from the last one written.
  void pushState();

  bool finished() const;
  // Whether the input reader has left its last read (end of input or a read
  // error); safe from any thread. Whoever owns the input closes it only then.
  bool inputReaderStopped() const;
  // Whether a command name runs at once instead of waiting in the queue.
  static bool isConcurrent(std::string_view command);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace pelorin
