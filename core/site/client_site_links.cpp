/*
 * Connects the site services to the daemon client through links that lock a weak pointer on each
 * call and fall back to a neutral answer when the client is gone. The slots link forwards requests
 * and translates results into the coordinator's terms. The direct-sets link turns each change into
 * a function that the client applies to its configuration, mostly through the shared `edit`.
 * Saving an own set takes its own route because it has to tell a refused set from a failed write.
 */
#include "core/site/client_site_links.h"

#include "core/site/own_direct_sets.h"

namespace pelorin {

namespace {

// `configuration()` returns a reference, so its fallback must outlive the call; a static object
// does.
const PelorinConfiguration& noConfiguration() {
  static const PelorinConfiguration empty;
  return empty;
}

ClientNotice::Kind noticeKind(GatewaySlotsClient::Notice kind) {
  switch (kind) {
    case GatewaySlotsClient::Notice::warning:
      return ClientNotice::Kind::warning;
    case GatewaySlotsClient::Notice::error:
      return ClientNotice::Kind::error;
    case GatewaySlotsClient::Notice::info:
      break;
  }
  return ClientNotice::Kind::info;
}

}  // namespace

void ClientGatewaySlots::attach(const std::shared_ptr<PelorinClient>& client,
                                const std::shared_ptr<GatewaySlotsCoordinator>& coordinator) {
  client->attachGatewaySlots(coordinator);
  // Nothing here keeps the new link after the return, so its lifetime is up to the coordinator.
  // Its weak pointer means this adds no ownership cycle, even if the client holds the coordinator.
  coordinator->keepClient(std::make_shared<ClientGatewaySlots>(client));
}

bool ClientGatewaySlots::linkReady() const {
  auto client = client_.lock();
  return client && client->isReady();
}

void ClientGatewaySlots::sendPause(const UUID& profile, const std::optional<GatewayPause>& pause,
                                   std::function<void(std::optional<std::string>)> done) {
  auto client = client_.lock();
  // An empty result means that nothing was refused, so to the caller a client that is gone looks
  // like an accepted pause.
  if (!client) return done(std::nullopt);
  client->send(HelperRequest{HelperRequest::Pause{profile, pause}}, [done](SendOutcome outcome) {
    if (outcome.kind == SendOutcome::Kind::accepted) return done(std::nullopt);
    done(outcome.text);
  });
}

void ClientGatewaySlots::refresh() {
  if (auto client = client_.lock()) client->refresh();
}

void ClientGatewaySlots::postNotice(Notice kind, const std::string& text) {
  if (auto client = client_.lock()) client->postNotice(noticeKind(kind), text);
}

const PelorinConfiguration& ClientGatewaySlots::configuration() const {
  auto client = client_.lock();
  return client ? client->configuration() : noConfiguration();
}

const EngineSnapshot* ClientGatewaySlots::snapshot() const {
  auto client = client_.lock();
  if (!client || !client->snapshot()) return nullptr;
  // The caller gets a borrowed pointer and the lock taken here ends on return, so the pointer is
  // good only while another owner keeps the client alive.
  return &*client->snapshot();
}

// There are three answers: none when no toggle is pending, true for switching on and false for
// switching off. A false value must not be read as "nothing pending".
std::optional<bool> ClientGatewaySlots::pendingToggle(const UUID& profile) const {
  auto client = client_.lock();
  if (!client) return std::nullopt;
  auto found = client->pendingToggles().find(profile);
  if (found == client->pendingToggles().end()) return std::nullopt;
  return found->second;
}

void ClientGatewaySlots::markPendingToggle(const UUID& profile, bool on) {
  if (auto client = client_.lock()) client->markPendingToggle(profile, on);
}

void ClientGatewaySlots::removePendingToggle(const UUID& profile) {
  if (auto client = client_.lock()) client->markPendingToggle(profile, std::nullopt);
}

void ClientGatewaySlots::setEnabled(const UUID& profile, bool on, std::function<void()> done) {
  auto client = client_.lock();
  // `done` is called without a check here, so callers must pass a callable one; `edit` below
  // accepts an empty one.
  if (!client) return done();
  client->setEnabled(profile, on, std::move(done));
}

DirectSettings ClientDirectSets::directSettings() const {
  auto client = client_.lock();
  return client ? client->configuration().direct : DirectSettings{};
}

// The change is moved into the update and may outlive the caller's frame, which is why the edits
// below capture their arguments by value.
void ClientDirectSets::edit(std::function<void(DirectSettings&)> change,
                            std::function<void()> done) {
  auto client = client_.lock();
  if (!client) {
    if (done) done();
    return;
  }
  client->updateConfiguration(
      [change = std::move(change)](PelorinConfiguration& configuration) {
        change(configuration.direct);
      },
      std::move(done));
}

void ClientDirectSets::saveDirectSettings(std::function<void(DirectSettings&)> step,
                                          std::function<void()> done) {
  edit(std::move(step), std::move(done));
}

void ClientDirectSets::setCatalogSetEnabled(const std::string& id, bool on,
                                            std::function<void()> done) {
  edit([id, on](DirectSettings& direct) { OwnDirectSets::setCatalogSetEnabled(direct, id, on); },
       std::move(done));
}

void ClientDirectSets::saveOwnSet(const OwnDirectSet& set,
                                  std::function<void(OwnSetSave outcome)> done) {
  // A trial run on a copy finds problems in the set first, so a refused set never reaches the
  // client's update.
  DirectSettings checked = directSettings();
  if (auto problem = OwnDirectSets::saveOwnSet(checked, set)) {
    return done(OwnSetSave{std::move(problem), std::nullopt});
  }
  auto client = client_.lock();
  if (!client) return done(OwnSetSave{std::nullopt, std::string()});
  // The copy is thrown away, so the same step runs again on the configuration the client hands in.
  // Other changes made to that configuration are thus not overwritten by the copy.
  client->updateConfiguration(
      [set](PelorinConfiguration& configuration) {
        (void)OwnDirectSets::saveOwnSet(configuration.direct, set);
      },
      [done](const SaveOutcome& outcome) {
        // Every outcome kind except `failed` is reported as stored, with both fields empty.
        if (outcome.kind == SaveOutcome::Kind::failed) {
          return done(OwnSetSave{std::nullopt, outcome.failure});
        }
        done(OwnSetSave{});
      });
}

void ClientDirectSets::deleteOwnSet(const UUID& id, std::function<void()> done) {
  edit([id](DirectSettings& direct) { OwnDirectSets::deleteOwnSet(direct, id); }, std::move(done));
}

void ClientDirectSets::setOwnSetEnabled(const UUID& id, bool on, std::function<void()> done) {
  edit([id, on](DirectSettings& direct) { OwnDirectSets::setOwnSetEnabled(direct, id, on); },
       std::move(done));
}

}  // namespace pelorin
