// Bodies of the site's slot replies: a list, a claim or hold answer, or the
// problem of a failed request under any status. Reading them never crashes;
// an unreadable answer is always the `server` error, and every decoded pause
// gives a pause this device can hand to its daemon.

#include <cstdint>
#include <cstdlib>

#include "core/site/gateway_slots_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const Bytes body(data, data + size);
  const TimePoint now = fromSecondsSince1970(1750000000);
  try {
    for (const GatewaySlotState& state : GatewaySlotsHTTP::parseList(body)) {
      if (auto pause = state.pauseWhileHeld(now); pause && pause->manual && pause->until)
        std::abort();
    }
  } catch (const GatewaySlotError& error) {
    if (error.kind() != GatewaySlotError::Kind::server) std::abort();
  }
  try {
    const GatewaySlotClaim one = GatewaySlotsHTTP::parseOne(body);
    (void)one.state.pauseWhileHeld(now);
  } catch (const GatewaySlotError& error) {
    if (error.kind() != GatewaySlotError::Kind::server) std::abort();
  }
  const int status = size > 0 ? 300 + data[0] % 250 : 0;
  const GatewaySlotError error = GatewaySlotsHTTP::mapFailure(status, body);
  if (error.message().empty() && error.kind() != GatewaySlotError::Kind::signedOut &&
      error.kind() != GatewaySlotError::Kind::rejected &&
      error.kind() != GatewaySlotError::Kind::server)
    std::abort();
  return 0;
}
