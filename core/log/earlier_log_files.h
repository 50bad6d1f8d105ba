#pragma once

#include <string>

namespace pelorin {

// Earlier versions wrote every user's logs into the log directory itself,
// readable by everyone. Those files now count as root's (the directory's own
// files are root's logs), so their lines of whichever user stay with the
// administrator and reach no other user.
namespace EarlierLogFiles {

// Closes every watchdog and connection log in the directory itself (live
// files and numbered copies) to everyone but its owner; links and other
// kinds of file are left alone, and so is the directory. Returns how many
// files were closed.
int withhold(const std::string& directory);

}  // namespace EarlierLogFiles
}  // namespace pelorin
