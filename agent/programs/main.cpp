// pelorin-agent: the per-user agent that the interface starts and talks to
// over its standard input and output.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "agent/app/linux_agent_app.h"
#include "agent/app/signal_watcher.h"
#include "agent/logs/log_commands.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/text/app_language.h"

int main(int argc, char** argv) {
  using namespace pelorin;
  // Before any thread starts, so that every thread inherits the mask and
  // the stop signals reach only the signal watcher.
  SignalWatcher::blockInThisThread({SIGTERM, SIGINT, SIGHUP});
  ::signal(SIGPIPE, SIG_IGN);
  LogCommands::keepFreedMemoryForReuse();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto environment = app_language::processEnvironment();

  auto* mainQueue = new AsioWorkQueue(AsioWorkQueue::Options{.label = "pelorin.agent.main"});
  std::promise<int> exitCode;
  mainQueue->post([&] {
    LinuxAgentApp::run(arguments, environment, *mainQueue,
                       [&exitCode, once = std::make_shared<bool>(false)](int code) {
                         if (*once) return;
                         *once = true;
                         exitCode.set_value(code);
                       });
  });
  const int code = exitCode.get_future().get();
  // The reader of standard input may still sit in its read, and work may
  // still run on the queue: end here, without joining threads or running
  // destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
