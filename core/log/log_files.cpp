#include "core/log/log_files.h"

namespace pelorin::LogFiles {

std::string defaultDirectory() {
  return "/var/log/pelorin";
}

std::string watchdogLog(std::string_view directory) {
  return std::string(directory) + "/watchdog.log";
}

std::string connectionLog(std::string_view directory, const UUID& id) {
  return std::string(directory) + "/connection-" + id.text() + ".log";
}

std::string rotatedCopy(std::string_view path, long long index) {
  return std::string(path) + "." + std::to_string(index);
}

}  // namespace pelorin::LogFiles
