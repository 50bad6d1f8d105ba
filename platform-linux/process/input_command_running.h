#pragma once

#include <string>
#include <vector>

#include "core/platform/command_running.h"

namespace pelorin {

// A command runner that can also feed bytes to the command's standard input.
class InputCommandRunning : public CommandRunning {
 public:
  // As `run`, with `input` written to the command's standard input while
  // its output is read; a command that stops reading ends the writing
  // quietly.
  virtual CommandResult runWithInput(const std::string& executable,
                                     const std::vector<std::string>& arguments,
                                     const std::string& input, double timeLimitSeconds) = 0;
};

}  // namespace pelorin
