/*
 * Keeps the agent's configuration and secrets in step with the service and publishes what the
 * service reports to observers. A refresh greets the service while the link is not ready, then
 * takes a snapshot, stores it and pushes in turn a stale configuration, the missing secrets and
 * the unsent ones. Requests go through exchange, which brings the answer back onto the queue, so
 * the fields are used from there without locks. The pushes share the pacing moments lastResync_,
 * lastSecretsPush_ and secretsFailedAt_, which hold back repeats across refreshes. Continuations
 * hold the client through shared_from_this, while timers and background checks hold it weakly.
 */
#include "core/client/pelorin_client.h"

#include <algorithm>
#include <utility>

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"
#include "core/protocol/configuration_digest.h"
#include "core/text/l10n.h"
#include "core/validation/direct_list_composer.h"

namespace pelorin {

namespace {

// Commands default their callback to nullptr, and calling an empty std::function throws, so
// callbacks of type Done are called through here.
void callClientDone(const PelorinClient::Done& done) {
  if (done) done();
}

// Without an earlier moment the wait counts as passed, and the end of the interval is included:
// for 30 seconds since 100, a call at 130 passes and one at 129 does not.
bool pacingPassed(std::optional<Instant> since, Instant now, double seconds) {
  return !since || now - *since >= std::chrono::duration_cast<Duration>(Seconds(seconds));
}

// The text with its first character in lower case.
std::string lowerFirst(const std::string& text) {
  // Decoded to scalars first because a Cyrillic letter takes two bytes in UTF-8: changing the
  // first byte alone would break the text.
  std::u32string scalars = decodeUTF8(text, BadBytes::eachSubpart);
  if (scalars.empty()) return text;
  scalars[0] = unicode::lowercased(std::u32string_view(scalars).substr(0, 1)).front();
  return encodeUTF8(scalars);
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The client has to be owned by a
// shared_ptr because its operations call shared_from_this, which throws on an object without such
// an owner.
std::shared_ptr<PelorinClient> PelorinClient::make(WorkQueue& queue, Parts parts) {
  std::shared_ptr<PelorinClient> client(new PelorinClient(queue, std::move(parts)));
  client->load();
  return client;
}

PelorinClient::PelorinClient(WorkQueue& queue, Parts parts)
    : queue_(queue), parts_(std::move(parts)), syncStatus_(ICloudSyncStatus::off()) {}

PelorinClient::~PelorinClient() = default;

// Fills the fields directly instead of through the setters: no observer can be registered before
// make returns. If the result is neither loaded nor recovered, the default configuration stays.
void PelorinClient::load() {
  const ConfigurationLoad loaded = parts_.store->load();
  if (const auto* found = loaded.asLoaded()) {
    configuration_ = found->configuration;
  } else if (const auto* recovered = loaded.asRecovered()) {
    // With the unreadable file set aside, saving stays possible, because the user's old data
    // survives in the backup named in the text.
    if (recovered->backup) {
      storageProblem_ =
          tr("Файл настроек не прочитался (%@). Он сохранён как «%@», Пелорин начал с пустых "
             "настроек.",
             recovered->reason, *recovered->backup);
    } else {
      // Without a backup the file on disk is the one copy of the user's settings. The lock keeps
      // it from being overwritten: an import is refused and the refresh loop skips its migration.
      storageLocked_ = true;
      storageProblem_ = tr(
          "Файл настроек не прочитался (%@) и не отложился. Пелорин не будет его перезаписывать: "
          "исправьте или удалите profiles.json и перезапустите Пелорин.",
          recovered->reason);
    }
  }
}

Instant PelorinClient::now() const {
  return queue_.now();
}

TimePoint PelorinClient::wallNow() const {
  // The qualified name is needed: inside the class a plain now() finds the member, which gives the
  // queue's monotonic Instant and not a TimePoint.
  return parts_.clock ? parts_.clock() : pelorin::now();
}

std::string PelorinClient::computerName() const {
  return parts_.computerName ? parts_.computerName() : std::string();
}

// Ids count up from 1 and are not reused, so removing an id a second time cannot hit an observer
// registered later. The map is ordered by id, so observers are told in the order they were added.
std::uint64_t PelorinClient::addObserver(Observer observer) {
  const std::uint64_t id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void PelorinClient::removeObserver(std::uint64_t id) {
  observers_.erase(id);
}

void PelorinClient::tell(Field field) {
  // An observer may add or remove observers while it is told.
  const auto observers = observers_;
  // The loop walks the copy: an observer removed during this round is still called in it, and one
  // added during it first hears of the next change.
  for (const auto& [id, observer] : observers) observer(field);
}

void PelorinClient::setLink(HelperLink link) {
  if (link == link_) return;
  link_ = std::move(link);
  tell(Field::link);
}

void PelorinClient::setSnapshot(std::optional<EngineSnapshot> snapshot) {
  if (snapshot == snapshot_) return;
  snapshot_ = std::move(snapshot);
  tell(Field::snapshot);
}

// Runs one check at a time and compares its result with the stored suspects. The pacing counts
// from the start of a check, so a slow name lookup does not lengthen the interval.
void PelorinClient::checkPrivateRelay() {
  if (relayCheckRunning_ || !snapshot_) return;
  const Instant moment = now();
  if (!pacingPassed(lastRelayCheck_, moment, PrivateRelayCheck::kIntervalSeconds)) return;
  lastRelayCheck_ = moment;
  // Takes the client as an argument instead of capturing it, so the background completion can
  // carry this lambda without keeping the client alive.
  const auto settle = [](const std::shared_ptr<PelorinClient>& self, std::set<UUID> found) {
    if (found == self->privateRelaySuspects_) return;
    self->privateRelaySuspects_ = std::move(found);
    self->tell(Field::privateRelaySuspects);
  };
  std::vector<PrivateRelayCheck::Candidate> candidates = PrivateRelayCheck::candidates(*snapshot_);
  // With nothing to check, old suspects are cleared at once. The moment is already recorded, so a
  // connection that comes up right afterwards waits out the interval.
  if (candidates.empty()) return settle(shared_from_this(), {});
  relayCheckRunning_ = true;
  std::weak_ptr<PelorinClient> weak = weak_from_this();
  // The work gets its own candidates and resolver and never touches the client, whose fields
  // belong to the main queue. The completion locks the weak pointer and drops the result if the
  // client is gone.
  queue_.runInBackground(
      [candidates = std::move(candidates), resolve = parts_.resolve] {
        return PrivateRelayCheck::suspects(candidates, resolve);
      },
      [weak, settle](std::set<UUID> found) {
        auto self = weak.lock();
        if (!self) return;
        self->relayCheckRunning_ = false;
        settle(self, std::move(found));
      });
}

void PelorinClient::setSecretsProblem(std::optional<std::string> problem) {
  if (problem == secretsProblem_) return;
  secretsProblem_ = std::move(problem);
  tell(Field::secretsProblem);
}

void PelorinClient::setConfiguration(PelorinConfiguration configuration) {
  if (configuration == configuration_) return;
  configuration_ = std::move(configuration);
  // The cached digest belongs to the old configuration. It has to go before observers are told, or
  // one that starts a refresh would compare the service with the old digest and miss the change.
  localDigest_.reset();
  tell(Field::configuration);
}

void PelorinClient::setSyncStatus(ICloudSyncStatus status) {
  if (status == syncStatus_) return;
  syncStatus_ = std::move(status);
  tell(Field::syncStatus);
}

void PelorinClient::attachGatewaySlots(std::shared_ptr<GatewaySlots> slots) {
  gatewaySlots_ = std::move(slots);
}

// Computes the digest on first use and keeps it until setConfiguration drops it. The returned
// reference points into that cache, so do not hold it across a change of the configuration.
const std::string& PelorinClient::localDigest() {
  if (!localDigest_) localDigest_ = digest(configuration_);
  return *localDigest_;
}

// --- Request path and notices ------------------------------------------

void PelorinClient::exchange(HelperRequest request, ExchangeDone done) {
  // The transport's callback does nothing but post, so done runs on the queue whichever thread the
  // answer arrives on. The raw pointer relies on the rule of make that the queue outlives these
  // callbacks, and self keeps the client alive until done has run.
  WorkQueue* queue = &queue_;
  auto self = shared_from_this();
  parts_.transport->send(std::move(request), [queue, self, done = std::move(done)](
                                                 HelperTransportResult result) {
    queue->post([self, done, result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

// Any answer other than Failure counts as accepted, whatever its type. Callers that need the
// content of the answer use exchange directly, as probe and requestSnapshot do.
void PelorinClient::send(HelperRequest request, Reply<SendOutcome> reply) {
  exchange(std::move(request), [reply = std::move(reply)](HelperTransportResult result) {
    if (const auto* failure = std::get_if<HelperTransportFailure>(&result)) {
      return reply(SendOutcome::unreachable(failure->description));
    }
    const auto& response = std::get<HelperResponse>(result);
    if (const auto* refused = response.as<HelperResponse::Failure>()) {
      return reply(SendOutcome::refused(refused->message));
    }
    reply(SendOutcome::accepted());
  });
}

void PelorinClient::postNotice(ClientNotice::Kind kind, std::string text) {
  // The equal text is removed before the size check, so repeating a shown notice does not push out
  // another one: A, B, C with B posted again becomes A, C, B.
  std::erase_if(notices_, [&](const ClientNotice& notice) { return notice.text == text; });
  notices_.push_back(ClientNotice{UUID::random(), kind, std::move(text)});
  // Drops the oldest from the front: a fourth notice gives 4 - 3 = 1 to erase.
  if (notices_.size() > kMaxNotices) {
    notices_.erase(notices_.begin(),
                   notices_.begin() + static_cast<std::ptrdiff_t>(notices_.size() - kMaxNotices));
  }
  tell(Field::notices);
}

void PelorinClient::dismissNotice(const UUID& id) {
  if (std::erase_if(notices_, [&](const ClientNotice& notice) { return notice.id == id; }) > 0)
    tell(Field::notices);
}

// --- Commands --------------------------------------------------------

void PelorinClient::markPendingToggle(const UUID& id, std::optional<bool> value) {
  if (value) {
    pendingToggles_[id] = *value;
  } else {
    pendingToggles_.erase(id);
  }
  tell(Field::pendingToggles);
}

// Marks the switch as pending, then takes one of three ways to switchNow: through a full
// configuration push when the service holds another user's idle settings, through a secrets push
// when the snapshot lists this id as missing, or directly. The mark stays until the refresh after
// the reply is over, whatever the outcome.
void PelorinClient::setEnabled(const UUID& id, bool on, Done done) {
  markPendingToggle(id, on);
  auto self = shared_from_this();
  auto switchNow = [self, id, on, done] {
    // A slow switch shows the service's state in between, once.
    std::weak_ptr<PelorinClient> weak = self;
    // The timer holds the client weakly, so a waiting refresh does not extend its life.
    CancellableWork early = self->queue_.postDelayed(Seconds(kSwitchRefreshSeconds), [weak] {
      if (auto client = weak.lock()) client->refresh();
    });
    self->send(HelperRequest{HelperRequest::SetEnabled{id, on}}, [self, id, done, early](
                                                                     SendOutcome outcome) mutable {
      if (outcome.kind == SendOutcome::Kind::refused) {
        self->postNotice(ClientNotice::Kind::error, outcome.text);
      } else if (outcome.kind == SendOutcome::Kind::unreachable) {
        self->postNotice(ClientNotice::Kind::error, tr("Служба не ответила: %@", outcome.text));
      }
      // The closing refresh also runs after a failed switch, so observers get the service's real
      // state before the pending mark goes. If reply and refresh take 0.2 s together, the 0.3 s
      // timer is cancelled and no second refresh follows.
      self->refresh([self, id, done, early]() mutable {
        early.cancel();
        self->markPendingToggle(id, std::nullopt);
        callClientDone(done);
      });
    });
  };
  if (on && snapshot_ && snapshot_->otherUser == OtherUserUse::idle) {
    // The service holds another user's settings, none of them on: this
    // user's configuration and the connection's secret go first.
    serviceWanted_ = true;
    // Counts as a resync, so a refresh in the next 30 seconds does not push the same configuration
    // again through pushConfigurationIfStale.
    lastResync_ = now();
    return send(HelperRequest{HelperRequest::ApplyConfiguration{
                    DirectListComposer::resolve(configuration_)}},
                [self, id, switchNow](SendOutcome outcome) {
                  // A refusal is reported but does not stop the sequence: the secret and the
                  // switch are still sent, and a failing switch posts its own notice. An
                  // unreachable service is left for the switch itself to report.
                  if (outcome.kind == SendOutcome::Kind::refused) {
                    self->postNotice(ClientNotice::Kind::error,
                                     tr("Служба не приняла настройки: %@", outcome.text));
                  }
                  // Forced, because the user is waiting: the pacing of the background pushes must
                  // not delay the secret. switchNow runs even if no secret could be sent.
                  self->pushMissingSecrets({id}, true, switchNow);
                });
  }
  const bool missing =
      on && snapshot_ &&
      std::ranges::find(snapshot_->missingSecrets, id) != snapshot_->missingSecrets.end();
  if (missing) return pushMissingSecrets({id}, true, switchNow);
  switchNow();
}

// Uses exchange because the caller needs the report itself. A failure or an answer of the wrong
// type goes to the caller alone: unlike in requestSnapshot, the link is left as it is.
void PelorinClient::probe(const UUID& id, Reply<ProbeResult> reply) {
  exchange(HelperRequest{HelperRequest::Probe{id}},
           [reply = std::move(reply)](HelperTransportResult result) {
             if (const auto* failure = std::get_if<HelperTransportFailure>(&result)) {
               return reply(ClientFailure{tr("Служба не ответила: %@", failure->description)});
             }
             const auto& response = std::get<HelperResponse>(result);
             if (const auto* report = response.as<HelperResponse::Probe>())
               return reply(report->report);
             if (const auto* refused = response.as<HelperResponse::Failure>())
               return reply(ClientFailure{refused->message});
             reply(ClientFailure{tr("Служба ответила не на тот запрос")});
           });
}

void PelorinClient::clearLogs(std::optional<UUID> id, Reply<bool> reply) {
  auto self = shared_from_this();
  send(HelperRequest{HelperRequest::ClearLogs{id}},
       [self, reply = std::move(reply)](SendOutcome outcome) {
         if (outcome.kind == SendOutcome::Kind::accepted) return reply(true);
         self->postNotice(ClientNotice::Kind::error, tr("Журнал не очищен: %@", outcome.text));
         reply(false);
       });
}

// The callback runs in both cases, at once when there is nothing to send, so a quitting agent can
// wait for it.
void PelorinClient::disableAll(Done done) {
  if (!configuration_.tearDownOnQuit || !link_.isReady()) return callClientDone(done);
  send(HelperRequest{HelperRequest::DisableAll{}}, [done](SendOutcome) { callClientDone(done); });
}

void PelorinClient::reconnect(Done done) {
  // Leaving the ready state is what makes the following refresh send a greeting instead of asking
  // straight for a snapshot.
  setLink(HelperLink::connecting());
  refresh(std::move(done));
}

// --- Link and refresh ------------------------------------------------

void PelorinClient::linkFailed(std::string text) {
  // The service's connections keep running while it does not answer: the
  // last snapshot stays as what is last known of them.
  setLink(HelperLink::unreachable(std::move(text)));
}

void PelorinClient::wrongAnswer() {
  linkFailed(lowerFirst(tr("Служба ответила не на тот запрос")));
}

// On a ready link this is just a snapshot request. Otherwise the greeting checks the protocol
// version, then compares digests, and then asks for the snapshot. A failure at any step ends the
// round but still calls done, which the refresh loop needs to go on.
void PelorinClient::refresh(Done done) {
  if (link_.isReady()) return requestSnapshot(std::move(done));
  auto self = shared_from_this();
  HelperRequest::Hello hello{std::string(HelperConstants::version),
                             L10n::language() == AppLanguage::en ? "en" : "ru"};
  exchange(HelperRequest{hello}, [self, done](HelperTransportResult result) {
    if (const auto* failure = std::get_if<HelperTransportFailure>(&result)) {
      self->linkFailed(failure->description);
      return callClientDone(done);
    }
    const auto* answer = std::get<HelperResponse>(result).as<HelperResponse::Hello>();
    if (!answer) {
      self->wrongAnswer();
      return callClientDone(done);
    }
    if (answer->info.protocolVersion != HelperConstants::protocolVersion) {
      self->setLink(HelperLink::incompatible(
          tr("Служба Пелорина %@ говорит на другой версии протокола. Обновите Пелорин.",
             answer->info.version)));
      // A snapshot from before the mismatch can no longer be kept up to date, so it is dropped
      // here, while linkFailed keeps it.
      self->setSnapshot(std::nullopt);
      return callClientDone(done);
    }
    self->setLink(HelperLink::ready(answer->info));
    // No digest: the service holds another user's connections, and the
    // snapshot tells whether they are in use.
    if (answer->info.configurationDigest.empty()) return self->requestSnapshot(done);
    // The configuration goes ahead of the snapshot request, so the snapshot can already describe
    // the pushed settings. The push that applySnapshot may want afterwards is held back by the
    // same pacing.
    self->pushConfigurationIfStale(answer->info.configurationDigest,
                                   [self, done] { self->requestSnapshot(done); });
  });
}

void PelorinClient::requestSnapshot(Done done) {
  auto self = shared_from_this();
  exchange(HelperRequest{HelperRequest::Snapshot{}}, [self, done](HelperTransportResult result) {
    if (const auto* failure = std::get_if<HelperTransportFailure>(&result)) {
      self->linkFailed(failure->description);
      return callClientDone(done);
    }
    auto& response = std::get<HelperResponse>(result);
    const auto* answer = response.as<HelperResponse::Snapshot>();
    if (!answer) {
      self->wrongAnswer();
      return callClientDone(done);
    }
    // Goes through response.value because the pointer from as is const and would force a copy of
    // the snapshot. After the move answer must not be read.
    self->applySnapshot(std::move(std::get<HelperResponse::Snapshot>(response.value).snapshot),
                        done);
  });
}

// Stores the snapshot first and pushes afterwards, so observers see the new state without waiting
// for the pushes. The pushes are chained through their callbacks: configuration, missing secrets,
// unsent secrets, then done.
void PelorinClient::applySnapshot(EngineSnapshot snapshot, Done done) {
  if (gatewaySlots_) {
    // The slots reconcile with the service's own snapshot before they decorate it. In the other
    // order they would take their own display changes for the state of the service.
    gatewaySlots_->update(snapshot, configuration_);
    snapshot = gatewaySlots_->decorateSnapshot(std::move(snapshot));
  }
  // These three values are copied out because setSnapshot takes the snapshot over by move.
  const std::string serviceDigest = snapshot.configurationDigest;
  std::vector<UUID> missing = snapshot.missingSecrets;
  const std::optional<OtherUserUse> otherUser = snapshot.otherUser;
  setSnapshot(std::move(snapshot));
  checkPrivateRelay();
  // Another user's connections: nothing goes while one of them is on, and
  // this configuration takes the service over once all are off only when
  // this user wants it (so two users' agents never take turns at it).
  if (otherUser == OtherUserUse::active) return callClientDone(done);
  if (otherUser == OtherUserUse::idle && !serviceWanted_) return callClientDone(done);
  // The service now holds this user's settings, so the wish is fulfilled. If another user takes
  // the service later, this client stays back until setEnabled raises the flag again.
  if (!otherUser) serviceWanted_ = false;
  auto self = shared_from_this();
  pushConfigurationIfStale(serviceDigest, [self, missing = std::move(missing), done]() mutable {
    self->pushMissingSecrets(std::move(missing), false,
                             [self, done] { self->pushUnsentSecrets(done); });
  });
}

// Calls done whether or not anything was sent, so callers can chain on it. A refused push posts a
// notice; an unreachable service is passed over silently here.
void PelorinClient::pushConfigurationIfStale(const std::string& serviceDigest, Done done) {
  if (localDigest() == serviceDigest) return callClientDone(done);
  const Instant moment = now();
  if (!pacingPassed(lastResync_, moment, kResyncSeconds)) return callClientDone(done);
  // Set before the answer is known, so a failed push uses up the interval too: after a refusal at
  // second 0, refreshes at 2, 4 and so on send nothing until second 30, and the notice is not
  // posted again each round.
  lastResync_ = moment;
  auto self = shared_from_this();
  send(
      HelperRequest{HelperRequest::ApplyConfiguration{DirectListComposer::resolve(configuration_)}},
      [self, done](SendOutcome outcome) {
        if (outcome.kind == SendOutcome::Kind::refused) {
          self->postNotice(ClientNotice::Kind::error,
                           tr("Служба не приняла настройки: %@", outcome.text));
        }
        callClientDone(done);
      });
}

// Sends those of the given secrets that the vault holds. Ids that are not in the configuration are
// dropped, and force skips both waits. done is called on each way out, which setEnabled relies on
// to get to its switch.
void PelorinClient::pushMissingSecrets(std::vector<UUID> ids, bool force, Done done) {
  std::set<UUID> wanted;
  for (const UUID& id : ids) {
    if (configuration_.kindOf(id)) wanted.insert(id);
  }
  if (wanted.empty()) {
    // Once nothing is missing the last push is forgotten, so a secret that goes missing again is
    // sent at once instead of waiting out the 60 seconds.
    lastSecretsPush_.reset();
    return callClientDone(done);
  }
  const Instant moment = now();
  if (!force) {
    if (!pacingPassed(secretsFailedAt_, moment, kSecretsRetrySeconds)) return callClientDone(done);
    // The wait holds for an unchanged set only: after {A} at second 0, {A, B} at second 10 goes at
    // once, and {A, B} again waits until second 70.
    if (lastSecretsPush_ && lastSecretsPush_->first == wanted &&
        !pacingPassed(lastSecretsPush_->second, moment, kSecretsPushSeconds))
      return callClientDone(done);
  }
  // Recorded before the vault is read, so a set for which the vault has nothing to send is paced
  // as well.
  lastSecretsPush_ = std::make_pair(wanted, moment);
  auto self = shared_from_this();
  loadSecrets(false, [self, wanted, done](std::optional<SecretsBundle> bundle) {
    if (!bundle) return callClientDone(done);
    // In ascending order of the ids' canonical (upper-case) text.
    std::vector<UUID> order(wanted.begin(), wanted.end());
    std::ranges::sort(order, [](const UUID& a, const UUID& b) { return a.text() < b.text(); });
    std::vector<SecretsChange> changes;
    for (const UUID& id : order) {
      const auto internal = bundle->internals.find(id);
      // An empty password counts as no secret, so the id is then looked up among the exits. An id
      // with neither is left out: sending an empty value would not help the service.
      if (internal != bundle->internals.end() && !internal->second.password.empty()) {
        changes.push_back(SecretsChange{SecretsChange::Internal{id, internal->second}});
        continue;
      }
      const auto exit = bundle->exits.find(id);
      if (exit != bundle->exits.end() && !exit->second.privateKey.empty())
        changes.push_back(SecretsChange{SecretsChange::Exit{id, exit->second}});
    }
    if (changes.empty()) return callClientDone(done);
    self->send(HelperRequest{HelperRequest::UpdateSecrets{std::move(changes)}},
               [self, done](SendOutcome outcome) {
                 if (outcome.kind == SendOutcome::Kind::refused) {
                   self->postNotice(ClientNotice::Kind::error,
                                    tr("Служба не приняла пароли и ключи: %@", outcome.text));
                 }
                 callClientDone(done);
               });
  });
}

// Sends the current value of each changed secret the service has not taken yet. It reads the
// values at sending time, so several changes of one secret cost one entry with the latest value.
void PelorinClient::pushUnsentSecrets(Done done) {
  if (unsentSecrets_.empty() || !link_.isReady()) return callClientDone(done);
  auto self = shared_from_this();
  loadSecrets(false, [self, done](std::optional<SecretsBundle> bundle) {
    // Checked again because the set may have been emptied while the bundle was being loaded.
    if (!bundle || self->unsentSecrets_.empty()) return callClientDone(done);
    // A copy, so that after the answer just the ids sent are erased; ids that joined the set
    // meanwhile stay for the next refresh.
    const std::set<UUID> ids = self->unsentSecrets_;
    std::vector<SecretsChange> changes;
    for (const UUID& id : ids) {
      const auto internal = bundle->internals.find(id);
      const auto exit = bundle->exits.find(id);
      if (internal != bundle->internals.end() && !internal->second.password.empty()) {
        changes.push_back(SecretsChange{SecretsChange::Internal{id, internal->second}});
      } else if (exit != bundle->exits.end() && !exit->second.privateKey.empty()) {
        changes.push_back(SecretsChange{SecretsChange::Exit{id, exit->second}});
      } else {
        // The id is here because its secret changed, so finding none now means it was removed, and
        // the service has to drop its own copy. pushMissingSecrets skips such an id instead.
        changes.push_back(SecretsChange{SecretsChange::Remove{id}});
      }
    }
    self->send(HelperRequest{HelperRequest::UpdateSecrets{std::move(changes)}},
               [self, ids, done](SendOutcome outcome) {
                 // The ids stay in the set, so the next refresh on a ready link tries them again.
                 if (outcome.kind == SendOutcome::Kind::unreachable) return callClientDone(done);
                 // Taken, or refused for good: either way sending again will
                 // not change the answer.
                 for (const UUID& id : ids) self->unsentSecrets_.erase(id);
                 if (outcome.kind == SendOutcome::Kind::refused) {
                   self->postNotice(ClientNotice::Kind::error,
                                    tr("Служба не приняла пароль или ключ: %@", outcome.text));
                 }
                 callClientDone(done);
               });
  });
}

void PelorinClient::runRefreshLoop(double intervalSeconds, CancellationToken token, Done done) {
  // The state of one running loop, shared by its round, its timer and its cancellation. After the
  // first post it is used on the queue alone.
  struct Loop {
    double interval = 2.0;
    CancellationToken token;
    Done done;
    CancellableWork sleeping;
    bool ended = false;
    std::function<void()> round;
    void end() {
      // Both a round and the cancellation can get here, and the flag makes sure that done is
      // called once.
      if (ended) return;
      ended = true;
      round = nullptr;  // the round holds the loop
      callClientDone(done);
    }
  };
  auto loop = std::make_shared<Loop>();
  loop->interval = intervalSeconds;
  loop->token = token;
  loop->done = std::move(done);
  // A sleeping loop does not keep the client alive. If the client goes away meanwhile, the next
  // round finds it gone and ends the loop, which still calls done.
  std::weak_ptr<PelorinClient> weak = weak_from_this();
  WorkQueue* queue = &queue_;
  std::weak_ptr<Loop> weakLoop = loop;
  loop->round = [weak, weakLoop, queue] {
    auto state = weakLoop.lock();
    auto self = weak.lock();
    if (!state) return;
    if (!self || state->token.isCancelled()) return state->end();
    // A refresh on its way holds the loop: a cancellation that comes
    // meanwhile finds nothing asleep to stop, and the loop ends here.
    auto sleep = [state, queue] {
      if (state->token.isCancelled()) return state->end();
      // The timer refers to the loop weakly and checks round, which is empty once the loop has
      // ended. The interval counts from the end of a refresh, so rounds do not overlap, however
      // slow the service is.
      state->sleeping =
          queue->postDelayed(Seconds(state->interval), [asleep = std::weak_ptr<Loop>(state)] {
            if (auto woken = asleep.lock(); woken && woken->round) woken->round();
          });
    };
    auto refreshThenSleep = [self, sleep] { self->refresh(sleep); };
    if (!self->storageLocked_) {
      // Gives a configuration when there is a legacy list to move; otherwise the round goes
      // straight to the refresh. A failed save is reported but does not stop the loop.
      if (auto migrated = migrateDirectList(self->configuration_)) {
        return self->saveConfiguration(
            std::move(*migrated), std::nullopt, [self, refreshThenSleep](SaveOutcome outcome) {
              if (outcome.kind == SaveOutcome::Kind::failed) {
                self->postNotice(ClientNotice::Kind::error, outcome.failure);
              }
              refreshThenSleep();
            });
      }
    }
    refreshThenSleep();
  };
  // The loop lives while it runs or sleeps: the cancellation holds it.
  token.onCancel([loop, queue] {
    // Posted because a token may be cancelled from elsewhere, while the loop's state belongs to
    // the queue.
    queue->post([loop] {
      // A successful cancel means the loop was asleep and no round will come to notice the token,
      // so it is ended here. Otherwise the round under way ends it at its own token check.
      if (loop->sleeping.cancel()) loop->end();
    });
  });
  // The first round is posted, not called, so runRefreshLoop returns before any refresh starts or
  // done can run.
  queue_.post([loop] {
    if (loop->round) loop->round();
  });
}

}  // namespace pelorin
