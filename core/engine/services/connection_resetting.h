#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"

namespace pelorin {

// Closes the sockets that still run over a path a route change has just
// taken away, so that applications reconnect over the new route.
class ConnectionResetting {
 public:
  virtual ~ConnectionResetting() = default;

  // Closes the TCP and UDP sockets whose local address is `source` and whose
  // remote address lies in one of the destinations; a failure text or none.
  virtual std::optional<std::string> reset(IPv4Address source, const std::vector<IPv4Network>& destinations) = 0;
};

// Resets nothing: the engine's default when the platform gives no reset.
class NoConnectionReset final : public ConnectionResetting {
 public:
  std::optional<std::string> reset(IPv4Address, const std::vector<IPv4Network>&) override { return std::nullopt; }
};

}  // namespace pelorin
