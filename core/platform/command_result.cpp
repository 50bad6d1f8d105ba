#include "core/platform/command_result.h"

#include "core/tooloutput/tool_text.h"

namespace pelorin {

std::string CommandResult::combinedOutput() const {
  std::string_view standard = ToolText::trimWhitespace(output);
  std::string_view error = ToolText::trimWhitespace(errorOutput);
  std::string combined(standard);
  if (!standard.empty() && !error.empty()) combined += '\n';
  combined += error;
  return combined;
}

}  // namespace pelorin
