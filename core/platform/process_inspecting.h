#pragma once

#include <cstdint>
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

// Ends a child that a previous run left behind.
class ProcessInspecting {
 public:
  virtual ~ProcessInspecting() = default;

  // When the process with that id still runs as one of the named programs:
  // SIGTERM, a few seconds for it to go, then SIGKILL and a moment more;
  // the answer says whether it went. A process id that now belongs to an
  // unrelated program is left alone, and is checked again before each
  // signal.
  virtual LeftoverEnding endLeftover(std::int32_t processIdentifier,
                                     const std::vector<std::string>& programNames) = 0;
};

}  // namespace pelorin
