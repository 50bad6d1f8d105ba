#pragma once

#include <string>
#include <vector>

namespace pelorin::testlab {

// Gives the calling thread a mount namespace of its own whose /dev is a
// copy of the machine's (every entry bound back, links copied, submounts
// such as /dev/pts kept) plus an empty file for each name in `emptyFiles`
// that /dev lacks: so a device this kernel does not have (/dev/ppp) can be
// "present" for what the thread starts, while nothing is created in the
// machine's /dev. Call it on a thread of its own (a NamespaceWorker); the
// change lasts as long as the thread. Throws std::runtime_error.
void enterPrivateDevices(const std::vector<std::string>& emptyFiles);

}  // namespace pelorin::testlab
