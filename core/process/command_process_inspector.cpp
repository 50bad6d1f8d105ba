#include "core/process/command_process_inspector.h"

#include <string>

namespace pelorin {

namespace {
constexpr double kToolTimeLimit = 5.0;
}

bool CommandProcessInspector::terminateLeftover(std::int32_t processIdentifier,
                                                const std::vector<std::string>& programNames) {
  // kill with 0 or a negative id would signal whole process groups.
  if (processIdentifier <= 0) return false;
  std::string pid = std::to_string(processIdentifier);
  CommandResult listing = commands_->run("/bin/ps", {"-p", pid, "-o", "comm="}, kToolTimeLimit);
  for (const auto& name : programNames) {
    // An empty name would "occur" in any listing, even an empty one.
    if (name.empty() || listing.output.find(name) == std::string::npos) continue;
    commands_->run("/bin/kill", {"-TERM", pid}, kToolTimeLimit);
    return true;
  }
  return false;
}

}  // namespace pelorin
