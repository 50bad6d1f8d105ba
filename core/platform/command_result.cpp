/*
 * Builds the display text of a finished command: both streams are trimmed and joined, and the
 * joined text is then cut to a byte limit.
 */
#include "core/platform/command_result.h"

#include "core/base/text_trimming.h"

namespace pelorin {

std::string CommandResult::combinedOutput() const {
  std::string_view standard = trimText(output, Trim::whitespace);
  std::string_view error = trimText(errorOutput, Trim::whitespace);
  std::string combined(standard);
  if (!standard.empty() && !error.empty()) combined += '\n';
  combined += error;
  return combined;
}

std::string CommandResult::shownOutput() const {
  std::string combined = combinedOutput();
  if (combined.size() <= kShownOutputBytes) return combined;
  // Index 300 is the first byte dropped; if a two-byte character sits at 299 and 300, the end
  // moves back to 299.
  std::size_t end = kShownOutputBytes;
  // Back to the first byte of a character (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(combined[end]) & 0xC0) == 0x80) --end;
  combined.resize(end);
  return combined + "…";
}

}  // namespace pelorin
