#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/platform/stand_in_service.h"
#include "core/text/l10n.h"

namespace pelorin {

// Closes the sockets that still run over a path a route change has just
// taken away, so that applications reconnect over the new route.
class ConnectionResetting {
 public:
  virtual ~ConnectionResetting() = default;

  // Closes the TCP and UDP sockets whose local address is `source` and whose
  // remote address lies in one of the destinations; a failure text or none.
  virtual std::optional<std::string> reset(IPv4Address source,
                                           const std::vector<IPv4Network>& destinations) = 0;
};

// Resets nothing, for a platform that has no way to: every reset answers
// that it is not supported here, never that it succeeded.
class NoConnectionReset final : public ConnectionResetting, public StandInService {
 public:
  std::optional<std::string> reset(IPv4Address, const std::vector<IPv4Network>&) override {
    return standInText();
  }
  // "сброс соединений здесь не поддерживается".
  std::string standInText() const override {
    return tr("сброс соединений здесь не поддерживается");
  }
};

}  // namespace pelorin
