#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin {

// What became of a child that a previous run left behind.
struct LeftoverEnding {
  enum class Outcome {
    // No such process, or its id now belongs to an unrelated program:
    // nothing was signalled.
    leftAlone,
    // It was one of the named programs and has gone.
    ended,
    // It was one of the named programs and still runs after SIGTERM and
    // SIGKILL.
    stillRunning,
  };
  Outcome outcome = Outcome::leftAlone;
  std::string program;  // the program's name when it was one of ours
};

// Tells a child apart from a later process given the same id, and ends a
// child that a previous run left behind.
class ProcessInspecting {
 public:
  virtual ~ProcessInspecting() = default;

  // When the process with that id started, in the system's own count (on
  // Linux the clock ticks since boot), which no later process given the
  // same id shares; none when it does not run or the inspector cannot
  // tell.
  virtual std::optional<std::uint64_t> startOf(std::int32_t processIdentifier) = 0;

  // When the process with that id still runs as one of the named programs,
  // and, with `started`, is the one that started then (`startOf`): SIGTERM,
  // a few seconds for it to go, then SIGKILL and a moment more; the answer
  // says whether it went. A process id that now belongs to an unrelated
  // program or to a later process is left alone, and is checked again
  // before each signal.
  virtual LeftoverEnding endLeftover(std::int32_t processIdentifier,
                                     const std::vector<std::string>& programNames,
                                     std::optional<std::uint64_t> started = std::nullopt) = 0;
};

}  // namespace pelorin
