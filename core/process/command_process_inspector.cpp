/*
 * Ends a leftover process by running ps and kill through the given command runner. A signal is
 * sent only after ps has shown one of the expected names for the pid, and SIGKILL only when the
 * name is still there after the SIGTERM wait. Each check asks ps anew, so a pid since taken over
 * by an unrelated program counts as gone.
 */
#include "core/process/command_process_inspector.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace pelorin {

namespace {
constexpr double kToolTimeLimit = 5.0;
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
}  // namespace

LeftoverEnding CommandProcessInspector::endLeftover(std::int32_t processIdentifier,
                                                    const std::vector<std::string>& programNames,
                                                    std::optional<std::uint64_t>) {
  // kill with 0 or a negative id would signal whole process groups.
  if (processIdentifier <= 0) return {};
  const std::string pid = std::to_string(processIdentifier);
  const auto runningName = [&]() -> std::optional<std::string> {
    // `comm=` suppresses the header line, so a name cannot match it.
    CommandResult listing = commands_->run("/bin/ps", {"-p", pid, "-o", "comm="}, kToolTimeLimit);
    for (const auto& name : programNames) {
      // An empty name would "occur" in any listing, even an empty one.
      if (!name.empty() && listing.output.find(name) != std::string::npos) return name;
    }
    return std::nullopt;
  };
  const auto goneWithin = [&](std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // ps is asked before the clock is checked, so even a limit of 0 gets one look.
    while (runningName()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(kCheckEvery);
    }
    return true;
  };
  const std::optional<std::string> program = runningName();
  if (!program) return {};
  commands_->run("/bin/kill", {"-TERM", pid}, kToolTimeLimit);
  if (goneWithin(afterTerm_)) return {LeftoverEnding::Outcome::ended, *program};
  commands_->run("/bin/kill", {"-KILL", pid}, kToolTimeLimit);
  if (goneWithin(afterKill_)) return {LeftoverEnding::Outcome::ended, *program};
  return {LeftoverEnding::Outcome::stillRunning, *program};
}

}  // namespace pelorin
