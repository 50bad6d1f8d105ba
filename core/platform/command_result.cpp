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

}  // namespace pelorin
