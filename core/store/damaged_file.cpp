#include "core/store/damaged_file.h"

#include <cstdio>
#include <exception>

namespace pelorin {

std::string brokenCopyPath(const std::string& path, TimePoint when, const TimeZone& zone) {
  CivilTime time = zone.civil(when);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return path + ".broken-" + stamp;
}

std::optional<std::string> setAsideDamagedFile(FileStoring& files, const std::string& path,
                                               const std::string& backup, std::uint32_t mode) {
  try {
    // Set aside within the same second already (copied, not moved): the copy
    // there keeps the same damage.
    if (files.exists(backup) && files.readBytes(backup) == files.readBytes(path)) return backup;
  } catch (const std::exception&) {
  }
  try {
    files.moveWithoutReplacing(path, backup);
    return backup;
  } catch (const std::exception&) {
  }
  try {
    files.copyWithoutReplacing(path, backup, mode);
    return backup;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace pelorin
