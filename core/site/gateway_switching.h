#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/site/gateway_slots_client.h"
#include "core/site/gateway_slots_coordinator.h"

namespace pelorin {

// The question put to the user when another device holds the gateway.
struct GatewayHolderPrompt {
  UUID id;
  std::string profileName;
  std::string holderName;
  std::optional<TimePoint> since;

  // "Шлюз «…» занят" with the connection's name.
  std::string title() const;
  // The explanation naming the other device.
  std::string message() const;

  friend bool operator==(const GatewayHolderPrompt&, const GatewayHolderPrompt&) = default;
};

// The result of switching a connection on: a question for the user (nothing
// was sent to the daemon), or done.
struct GatewayEnableOutcome {
  std::optional<GatewayHolderPrompt> ask;

  static GatewayEnableOutcome done() { return {}; }
  bool isDone() const { return !ask; }
  friend bool operator==(const GatewayEnableOutcome&, const GatewayEnableOutcome&) = default;
};

// Switching connections with one-device gateways in mind. `slots` is the
// client's coordinator, none without a site. Both run on the client's main
// queue and call back there; they hold the client weakly.
namespace GatewaySwitching {

// Off: the daemon first, then the slot is given back. On: a one-device
// connection asks the site first and answers `ask` while another live
// device holds the gateway; otherwise it claims the slot (a failed claim
// does not stop it) and switches on.
void setConnectionEnabled(const std::shared_ptr<GatewaySlotsClient>& client,
                          const std::shared_ptr<GatewaySlotsCoordinator>& slots,
                          const UUID& profile, bool on,
                          std::function<void(GatewayEnableOutcome)> done);

// After the user's choice: claims with it (pausing the other device; no
// choice passes none on) and switches on whatever the claim gave.
void connectGateway(const std::shared_ptr<GatewaySlotsClient>& client,
                    const std::shared_ptr<GatewaySlotsCoordinator>& slots, const UUID& profile,
                    std::optional<GatewayPauseChoice> choice, std::function<void()> done);

}  // namespace GatewaySwitching

}  // namespace pelorin
