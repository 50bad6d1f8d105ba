/*
 * Joins path strings without touching the disk or tidying slashes, so the directory "/x/" gives
 * "/x//watchdog.log".
 */
#include "core/log/log_files.h"

namespace pelorin::LogFiles {

std::string defaultDirectory() {
  return "/var/log/pelorin";
}

std::string ownerDirectory(std::string_view directory, std::uint32_t uid) {
  // For uid 501, "/x" becomes "/x/501", which can then be passed as the directory to watchdogLog
  // or connectionLog.
  if (uid == 0) return std::string(directory);
  return std::string(directory) + "/" + std::to_string(uid);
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
