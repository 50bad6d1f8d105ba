#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/protocol/engine_snapshot.h"

namespace pelorin {

// What gateway slot coordination and gateway-aware switching need of the
// agent's daemon client. Every call comes on the client's main executor;
// the callbacks are called there too.
//
// ClientGatewaySlots (client_site_links.h) is this over PelorinClient:
// `ClientGatewaySlots::attach` makes the coordinator the client's gateway
// slots (its `update` runs after each snapshot reply, and the client
// publishes what `decorateSnapshot` gives) and links the coordinator back.
class GatewaySlotsClient {
 public:
  enum class Notice : std::uint8_t { info, warning, error };

  virtual ~GatewaySlotsClient() = default;

  // Whether the daemon answered hello with a compatible protocol.
  virtual bool linkReady() const = 0;
  // Sends the request `pause` (none lifts the pause); `done` gets none on
  // success or the failure's text for the user.
  virtual void sendPause(const UUID& profile, const std::optional<GatewayPause>& pause,
                         std::function<void(std::optional<std::string> failure)> done) = 0;
  // Asks the daemon for a new snapshot (which runs the coordinator's update).
  virtual void refresh() = 0;
  // Adds a notice unless one with the same text is shown.
  virtual void postNotice(Notice kind, const std::string& text) = 0;

  virtual const PelorinConfiguration& configuration() const = 0;
  virtual const EngineSnapshot* snapshot() const = 0;
  // The pending switch of a connection, when one is recorded.
  virtual std::optional<bool> pendingToggle(const UUID& profile) const = 0;
  virtual void markPendingToggle(const UUID& profile, bool on) = 0;
  virtual void removePendingToggle(const UUID& profile) = 0;
  // Sends `setEnabled` to the daemon (a failure becomes the client's own
  // notice), then refreshes; `done` afterwards.
  virtual void setEnabled(const UUID& profile, bool on, std::function<void()> done) = 0;
};

}  // namespace pelorin
