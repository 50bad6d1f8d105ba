#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/app/linux_agent_options.h"
#include "core/dispatch/work_queue.h"

namespace pelorin {

// The Linux application of pelorin-agent: reads the command line and prints
// the version or the usage, or serves the interface over standard input and
// output until the session ends.
namespace LinuxAgentApp {

// Exit codes: 0 success (serve mode always ends with it), 1 reserved for
// errors, 2 a refused command line.
enum Exit : int { success = 0, error = 1, usage = 2 };

using Environment = std::map<std::string, std::string>;

// Runs on the main queue; `done` gets the exit code once, on the main
// queue. SIGPIPE is ignored first, for every mode.
void run(const std::vector<std::string>& arguments, const Environment& environment,
         WorkQueue& mainQueue, std::function<void(int)> done);

// Serve mode: assembles the agent, serves one session and ends with 0 when
// the session finished or at a second stop signal.
void serve(const LinuxAgentOptions& options, const Environment& environment, WorkQueue& mainQueue,
           std::function<void(int)> done);

}  // namespace LinuxAgentApp
}  // namespace pelorin
