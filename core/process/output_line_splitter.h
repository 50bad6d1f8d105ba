#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Cuts a child's output stream into lines. A line ends at a line feed,
// which is dropped, and one carriage return before it is dropped too; empty
// lines are kept. Lines are decoded as UTF-8 with invalid bytes replaced by
// U+FFFD. At most one unfinished line is held.
class OutputLineSplitter {
 public:
  // Adds bytes read from the stream; returns the lines they completed.
  std::vector<std::string> append(std::string_view bytes);

  // The end of the stream: the unfinished rest as a last line (no line end
  // stripped, so a trailing carriage return stays), or none when empty.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
};

}  // namespace pelorin
