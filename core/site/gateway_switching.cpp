/*
 * Switches connections on and off while keeping one-device gateways coordinated through the site.
 * Switching on first asks who holds the slot, then either hands back a question for the user or
 * claims the slot and turns to the daemon; connectGateway continues after the user's answer.
 * Pending marks show the switch as on during the site's exchanges. Callbacks hold client and
 * coordinator weakly, so a waiting reply keeps neither alive.
 */
#include "core/site/gateway_switching.h"

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"

namespace pelorin {

std::string GatewayHolderPrompt::title() const {
  return tr("Шлюз «%@» занят", profileName);
}

std::string GatewayHolderPrompt::message() const {
  return tr(
      "Под этим логином шлюз пускает одно устройство, и сейчас подключено «%@». Если "
      "подключиться здесь, оно отключится. На сколько поставить его на паузу?",
      holderName);
}

namespace GatewaySwitching {

namespace {

// Whether some exit is on, a pending switch counting before the snapshot.
bool someExitOn(const GatewaySlotsClient& client) {
  const EngineSnapshot* snapshot = client.snapshot();
  for (const ExitProfile& exitProfile : client.configuration().exits) {
    // A pending value decides for its exit either way: pending off skips a session that is still
    // enabled.
    if (auto pending = client.pendingToggle(exitProfile.id)) {
      if (*pending) return true;
      continue;
    }
    const SessionSnapshot* session = snapshot ? snapshot->session(exitProfile.id) : nullptr;
    if (session && session->enabled) return true;
  }
  return false;
}

std::string promptName(const InternalProfile& profile) {
  // Only the chosen name is trimmed; a name made of blanks falls through to the host, then to a
  // fixed label.
  const std::string_view name = trimText(profile.name, Trim::blanks);
  if (!name.empty()) return std::string(name);
  if (!profile.host.empty()) return profile.host;
  return tr("Без названия");
}

}  // namespace

void setConnectionEnabled(const std::shared_ptr<GatewaySlotsClient>& client,
                          const std::shared_ptr<GatewaySlotsCoordinator>& slots,
                          const UUID& profile, bool on,
                          std::function<void(GatewayEnableOutcome)> done) {
  if (!on) {
    std::weak_ptr<GatewaySlotsCoordinator> weakSlots = slots;
    client->setEnabled(profile, false, [weakSlots, profile, done] {
      auto coordinator = weakSlots.lock();
      // With the coordinator gone there is no slot to give back, but the caller still gets its
      // answer.
      if (!coordinator) return done(GatewayEnableOutcome::done());
      coordinator->release(profile, [done] { done(GatewayEnableOutcome::done()); });
    });
    return;
  }
  const InternalProfile* internal = client->configuration().profile(profile);
  // A connection that runs through an exit skips the site when no exit is on.
  const bool viaExitWithoutExit = internal && internal->viaExit && !someExitOn(*client);
  if (!internal || !internal->singleDevice || !slots || viaExitWithoutExit) {
    client->setEnabled(profile, true, [done] { done(GatewayEnableOutcome::done()); });
    return;
  }
  client->markPendingToggle(profile, true);
  std::weak_ptr<GatewaySlotsClient> weakClient = client;
  std::weak_ptr<GatewaySlotsCoordinator> weakSlots = slots;
  slots->otherHolder(profile, [weakClient, weakSlots, profile,
                               done](std::optional<GatewaySlotState::Holder> holder) {
    auto owner = weakClient.lock();
    if (!owner) return;
    // Removed before either branch: a question must not leave the connection looking switched on.
    // The claim path sets the mark again.
    owner->removePendingToggle(profile);
    if (holder) {
      // Looked up afresh, since the profile may have been changed or deleted while the site was
      // answering.
      const InternalProfile* current = owner->configuration().profile(profile);
      GatewayHolderPrompt prompt{profile, current ? promptName(*current) : tr("Без названия"),
                                 holder->name, holder->since};
      return done(GatewayEnableOutcome{std::move(prompt)});
    }
    // Passed to claim() as its plain completion, with no result to inspect, so a failed claim
    // leads to the same switch.
    auto switchOn = [weakClient, profile, done] {
      if (auto later = weakClient.lock())
        later->setEnabled(profile, true, [done] { done(GatewayEnableOutcome::done()); });
    };
    auto coordinator = weakSlots.lock();
    if (!coordinator) return switchOn();
    owner->markPendingToggle(profile, true);
    coordinator->claim(profile, std::nullopt, switchOn);
  });
}

void connectGateway(const std::shared_ptr<GatewaySlotsClient>& client,
                    const std::shared_ptr<GatewaySlotsCoordinator>& slots, const UUID& profile,
                    std::optional<GatewayPauseChoice> choice, std::function<void()> done) {
  std::weak_ptr<GatewaySlotsClient> weakClient = client;
  auto switchOn = [weakClient, profile, done] {
    if (auto owner = weakClient.lock()) owner->setEnabled(profile, true, done);
  };
  // Without a coordinator there is nobody to claim from, so the choice is dropped and the
  // connection is switched on directly.
  if (!slots) return switchOn();
  client->markPendingToggle(profile, true);
  slots->claim(profile, choice, switchOn);
}

}  // namespace GatewaySwitching

}  // namespace pelorin
