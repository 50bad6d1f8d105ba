// The engine's work that is not built yet: the look-ups of the internal
// profiles' domains and the direct answers' routes. What stands here is
// what is true today: no such name is looked up, so there is nothing to
// refresh or route. Each operation leaves this file when it is built.

#include "core/engine/tunnel_engine.h"

namespace pelorin {

void TunnelEngine::refreshDomainAddresses(InternalSession&, bool) {}

std::vector<IPv4Address> TunnelEngine::directResolvedAddresses() const {
  return {};
}

void TunnelEngine::handleDirectAnswer() {
  // Nothing routes direct answers yet (no exit relay runs), so the answers
  // handed over have no route to update.
  pendingDirect_.take();
}

}  // namespace pelorin
