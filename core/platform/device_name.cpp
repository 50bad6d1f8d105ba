/*
 * Derives a device name that is never empty from the system's host name.
 */
#include "core/platform/device_name.h"

#include <unistd.h>

#include <climits>

#include "core/base/text_trimming.h"

namespace pelorin::DeviceName {

std::string fromHostName(std::string_view hostName) {
  std::string name(trimText(hostName, Trim::whitespace));
  return name.empty() ? std::string("Linux") : name;
}

std::string current() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so the buffer is terminated even if the name is cut.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return fromHostName("");
  return fromHostName(buffer);
}

}  // namespace pelorin::DeviceName
