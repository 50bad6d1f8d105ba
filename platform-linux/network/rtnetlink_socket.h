#pragma once

#include <string>
#include <variant>

#include "core/base/file_descriptor.h"

namespace pelorin {

// A non-blocking rtnetlink socket (close-on-exec) in the network namespace
// of the calling thread, subscribed to `groups` (0 for a socket that only
// asks); else "socket(AF_NETLINK): <reason>" or "bind(AF_NETLINK): <reason>".
std::variant<FileDescriptor, std::string> openRtnetlinkSocket(unsigned groups);

}  // namespace pelorin
