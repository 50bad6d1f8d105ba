#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/client/pelorin_client.h"
#include "core/site/direct_set_catalog_sync.h"
#include "core/site/gateway_slots_client.h"
#include "core/site/gateway_slots_coordinator.h"

namespace pelorin {

// The daemon client as the site services use it. Each link holds the client
// weakly, so whoever keeps a link never keeps the client alive; with the
// client gone the calls do nothing (callbacks still come).

// For slot coordination and gateway-aware switching.
class ClientGatewaySlots final : public GatewaySlotsClient {
 public:
  explicit ClientGatewaySlots(std::weak_ptr<PelorinClient> client) : client_(std::move(client)) {}

  // Attaches the coordinator to the client (told about every snapshot) and
  // gives the coordinator a link back to it.
  static void attach(const std::shared_ptr<PelorinClient>& client,
                     const std::shared_ptr<GatewaySlotsCoordinator>& coordinator);

  bool linkReady() const override;
  void sendPause(const UUID& profile, const std::optional<GatewayPause>& pause,
                 std::function<void(std::optional<std::string>)> done) override;
  void refresh() override;
  void postNotice(Notice kind, const std::string& text) override;
  const PelorinConfiguration& configuration() const override;
  const EngineSnapshot* snapshot() const override;
  std::optional<bool> pendingToggle(const UUID& profile) const override;
  void markPendingToggle(const UUID& profile, bool on) override;
  void removePendingToggle(const UUID& profile) override;
  void setEnabled(const UUID& profile, bool on, std::function<void()> done) override;

 private:
  std::weak_ptr<PelorinClient> client_;
};

// The owner of the direct-set choices for the catalogue refresh, and the
// four edits of the direct-sets screen. Every edit changes a copy of the
// client's configuration and saves it only when it changed (a failed save
// is the client's error notice).
class ClientDirectSets final : public DirectSetStoring {
 public:
  explicit ClientDirectSets(std::weak_ptr<PelorinClient> client) : client_(std::move(client)) {}

  DirectSettings directSettings() const override;
  void saveDirectSettings(std::function<void(DirectSettings&)> step,
                          std::function<void()> done) override;

  void setCatalogSetEnabled(const std::string& id, bool on, std::function<void()> done);
  // How saving an own set ended: stored when neither is set; otherwise
  // nothing was changed.
  struct OwnSetSave {
    // The first problem of the set itself.
    std::optional<std::string> refused;
    // This save's own failure to store the settings (empty when the
    // client is gone); the client also shows it as an error notice.
    std::optional<std::string> failed;
  };
  void saveOwnSet(const OwnDirectSet& set, std::function<void(OwnSetSave outcome)> done);
  void deleteOwnSet(const UUID& id, std::function<void()> done);
  void setOwnSetEnabled(const UUID& id, bool on, std::function<void()> done);

 private:
  void edit(std::function<void(DirectSettings&)> change, std::function<void()> done);
  std::weak_ptr<PelorinClient> client_;
};

}  // namespace pelorin
