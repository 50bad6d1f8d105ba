#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/socket/socket_connecting.h"
#include "core/socket/unix_line_connection.h"

namespace pelorin {

// Connects to Unix-domain stream sockets.
class UnixSocketConnector final : public SocketConnecting {
 public:
  // A connected channel, or nothing; the failure's detail is dropped.
  std::shared_ptr<LineChannel> connect(const std::string& path) override;

  // Connects in blocking mode, or with a time-out: while the listener's
  // queue is full it retries every 20 ms until the deadline; any other
  // refusal fails at once. Throws Sockets::Failure: "path" (36) for a path
  // over 107 bytes, "socket", or "connect <path>" (110 on time-out).
  static std::shared_ptr<UnixLineConnection> connect(const std::string& path,
                                                     std::optional<double> timeoutSeconds);
};

}  // namespace pelorin
