#pragma once

#include <memory>
#include <string>

#include "core/socket/line_channel.h"

namespace pelorin {

// Opens line channels to Unix-domain socket paths (the daemon's socket).
class SocketConnecting {
 public:
  virtual ~SocketConnecting() = default;

  // A connected channel, or nothing when connecting fails.
  virtual std::shared_ptr<LineChannel> connect(const std::string& path) = 0;
};

}  // namespace pelorin
