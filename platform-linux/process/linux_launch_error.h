#pragma once

#include <string>

#include "core/platform/process_launching.h"

namespace pelorin {

// A refused or failed process start on Linux; the description is already
// in the user's language.
class LinuxLaunchError : public LaunchError {
 public:
  explicit LinuxLaunchError(const std::string& description) : LaunchError(description) {}
};

}  // namespace pelorin
