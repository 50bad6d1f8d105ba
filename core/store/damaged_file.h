#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/platform/file_storing.h"

namespace pelorin {

// Where a damaged file is set aside: "<path>.broken-YYYYMMDD-HHMMSS" in the
// given zone's calendar.
std::string brokenCopyPath(const std::string& path, TimePoint when, const TimeZone& zone);

// Sets a damaged file aside under `backup` without ever replacing anything:
// moved when it can be, else copied with `mode`. A copy made there earlier
// with the same bytes counts as done. Returns the backup's path, or none when
// the file could not be set aside (then it must not be written over).
std::optional<std::string> setAsideDamagedFile(FileStoring& files, const std::string& path,
                                               const std::string& backup, std::uint32_t mode);

}  // namespace pelorin
