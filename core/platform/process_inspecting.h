#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin {

// Stops a child that a previous run left behind.
class ProcessInspecting {
 public:
  virtual ~ProcessInspecting() = default;

  // Yes when the process with that id was still running as one of the
  // named programs and has been sent SIGTERM; a process id that now belongs
  // to an unrelated program is left alone.
  virtual bool terminateLeftover(std::int32_t processIdentifier,
                                 const std::vector<std::string>& programNames) = 0;
};

}  // namespace pelorin
