#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/uuid.h"

namespace pelorin {

// Where the daemon's logs live: one watchdog log and one log per connection
// in the folder of the user who owns the service, inside the log directory.
// The writer, the readers and every program that reports the paths take
// the names from here.
namespace LogFiles {

// The log directory the programs use unless told otherwise.
std::string defaultDirectory();

// The folder of one user's logs: directory + "/" + the uid in decimal. Root's
// logs (and those written while no user owns the service) are the
// directory's own files.
std::string ownerDirectory(std::string_view directory, std::uint32_t uid);

// directory + "/watchdog.log"; the directory text is used as given.
std::string watchdogLog(std::string_view directory);

// directory + "/connection-" + the upper-case UUID + ".log".
std::string connectionLog(std::string_view directory, const UUID& id);

// The numbered copy of a log: path + "." + index (1 is the newest).
std::string rotatedCopy(std::string_view path, long long index);

}  // namespace LogFiles
}  // namespace pelorin
