#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelorin {

// The outcome of one outside command. `status` is the program's exit code,
// the number of the signal that ended it, or a runner's own negative status
// (-1: it did not start or could not be reaped; -2: its time limit passed).
// 0 is success, anything else failure.
struct CommandResult {
  std::int32_t status = 0;
  std::string output;       // what the program wrote to standard output
  std::string errorOutput;  // standard error, or the runner's failure text

  // Output and error output, each trimmed of white space and line breaks,
  // empty ones dropped, the rest (output first) joined with one line feed.
  std::string combinedOutput() const;

  // The combined output for a log line or a reason: its first
  // `kShownOutputBytes` bytes (never half a character), with "…" when cut.
  static constexpr std::size_t kShownOutputBytes = 300;
  std::string shownOutput() const;

  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

}  // namespace pelorin
