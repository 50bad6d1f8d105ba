/*
 * Keeps one-device profiles in step with the site's gateway slots. Each `update` compares the
 * daemon's sessions with the tickets and starts operations through `runGuarded`, which drops a
 * request while the profile's watch is busy. The operations reach the site through `ask` and steer
 * the daemon through the client. An operation must call its `done` on each path, since that clears
 * the busy mark. Beside this, `trackSession` ages the takeovers that `decorateSnapshot` lays over
 * the sessions, and `setTicket` keeps the ticket map and its store equal.
 */
#include "core/site/gateway_slots_coordinator.h"

#include <set>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

Seconds slotSeconds(double value) {
  return Seconds(value);
}

// The statuses in which `update` still acts on a kick; a connected session is left to beat or
// adopt instead.
bool isWaitingStatus(ConnectionStatus status) {
  return status == ConnectionStatus::connecting || status == ConnectionStatus::reconnecting ||
         status == ConnectionStatus::paused;
}

}  // namespace

// The object must be owned by a shared_ptr: `ask` and `runGuarded` take weak_from_this, which is
// empty without such an owner, and their continuations would then be dropped.
std::shared_ptr<GatewaySlotsCoordinator> GatewaySlotsCoordinator::make(
    WorkQueue& queue, std::shared_ptr<GatewaySlotsTransport> transport,
    std::shared_ptr<GatewaySlotTicketStoring> store, bool holdsInClient, DeviceName deviceName,
    Clock clock) {
  return std::make_shared<GatewaySlotsCoordinator>(MakeKey{}, queue, std::move(transport),
                                                   std::move(store), holdsInClient,
                                                   std::move(deviceName), std::move(clock));
}

// `store` has been moved from by the time the tickets load, so they are read through `store_`,
// which must therefore be declared before `tickets_`.
GatewaySlotsCoordinator::GatewaySlotsCoordinator(MakeKey, WorkQueue& queue,
                                                 std::shared_ptr<GatewaySlotsTransport> transport,
                                                 std::shared_ptr<GatewaySlotTicketStoring> store,
                                                 bool holdsInClient, DeviceName deviceName,
                                                 Clock clock)
    : queue_(queue),
      transport_(std::move(transport)),
      store_(std::move(store)),
      deviceName_(std::move(deviceName)),
      clock_(std::move(clock)),
      holdsInClient_(holdsInClient),
      tickets_(store_->loadTickets()) {}

// Runs `work` in the background and hands its result to `then`. The work holds its own reference
// to the transport and touches no coordinator state, so it can outlive the coordinator; in that
// case `then` is skipped.
template <typename T>
void GatewaySlotsCoordinator::ask(
    std::function<T(GatewaySlotsTransport&)> work,
    std::function<void(GatewaySlotsCoordinator&, SiteOutcome<T>)> then) {
  std::weak_ptr<GatewaySlotsCoordinator> weak = weak_from_this();
  queue_.runInBackground(
      [transport = transport_, work = std::move(work)] {
        // Exceptions become values here, so `then` finds either a value or an error. A
        // GatewaySlotError keeps its kind, which callers use to spot an unknown token; other
        // standard exceptions count as `server`.
        SiteOutcome<T> outcome;
        try {
          outcome.value = work(*transport);
        } catch (const GatewaySlotError& error) {
          outcome.error = error;
        } catch (const std::exception& error) {
          outcome.error = GatewaySlotError(GatewaySlotError::Kind::server, error.what());
        }
        return outcome;
      },
      [weak, then = std::move(then)](SiteOutcome<T> outcome) {
        if (auto self = weak.lock()) then(*self, std::move(outcome));
      });
}

// A request that meets a busy watch is dropped, not queued; a later `update` starts it again if
// the need remains. The mark is set before the operation is posted, so a second request made
// meanwhile is already turned away.
void GatewaySlotsCoordinator::runGuarded(const UUID& profile, Operation operation) {
  Watch& watch = watches_[profile];
  if (watch.busy) return;
  watch.busy = true;
  std::weak_ptr<GatewaySlotsCoordinator> weak = weak_from_this();
  queue_.post([weak, profile, operation = std::move(operation)] {
    auto self = weak.lock();
    if (!self) return;
    operation(*self, [weak, profile] {
      auto owner = weak.lock();
      if (!owner) return;
      // Looked up with find because `release` erases the watch, and indexing would bring it back.
      auto found = owner->watches_.find(profile);
      if (found != owner->watches_.end()) found->second.busy = false;
    });
  });
}

void GatewaySlotsCoordinator::update(const EngineSnapshot& snapshot,
                                     const PelorinConfiguration& configuration) {
  // One reading of the clock serves the whole pass, so its deadlines are judged against the same
  // moment.
  const TimePoint now = clock_();
  std::set<UUID> oneDevice;
  for (const InternalProfile& profile : configuration.profiles)
    if (profile.singleDevice) oneDevice.insert(profile.id);

  // Profiles that left, or lost the flag, give their slot back.
  std::vector<UUID> leaving;
  // The identifiers are collected first because a release erases from `tickets_`, the map this
  // loop walks. These releases do not depend on `holdsInClient_`.
  for (const auto& [id, ticket] : tickets_)
    if (!oneDevice.contains(id)) leaving.push_back(id);
  for (const UUID& id : leaving) {
    runGuarded(id, [id](GatewaySlotsCoordinator& self, Done done) { self.release(id, done); });
  }
  std::erase_if(takeovers_, [&](const auto& entry) { return !oneDevice.contains(entry.first); });

  // A takeover of a profile that goes through an exit is dropped below when no exit session is
  // enabled.
  bool exitOn = false;
  for (const ExitProfile& exitProfile : configuration.exits) {
    const SessionSnapshot* session = snapshot.session(exitProfile.id);
    if (session && session->enabled) exitOn = true;
  }

  for (const UUID& id : oneDevice) {
    const SessionSnapshot* session = snapshot.session(id);
    if (!session) continue;
    // Tracking comes before the busy test, so a takeover still ages and ends while a request for
    // the profile is under way.
    trackSession(id, *session, now);
    const InternalProfile* profile = configuration.profile(id);
    if (profile && profile->viaExit && !exitOn) takeovers_.erase(id);
    auto watch = watches_.find(id);
    if (watch != watches_.end() && watch->second.busy) continue;

    if (!session->enabled) {
      if (holdsInClient_ && tickets_.contains(id))
        runGuarded(id, [id](GatewaySlotsCoordinator& self, Done done) { self.release(id, done); });
      continue;
    }
    // Without holding in the client, the pass ends here for this profile: takeovers are tracked,
    // but no claim, beat or check is sent.
    if (!holdsInClient_) continue;

    if (session->kickedAt && isWaitingStatus(session->status) &&
        (watch == watches_.end() || watch->second.handledKick != session->kickedAt)) {
      // The kick's time is stored before the site is asked, so the same kick in later snapshots is
      // not handled twice, even if the request fails. A kick with another time is handled anew.
      watches_[id].handledKick = session->kickedAt;
      const bool wasPaused = session->status == ConnectionStatus::paused;
      runGuarded(id, [id, wasPaused](GatewaySlotsCoordinator& self, Done done) {
        self.handleKick(id, wasPaused, done);
      });
      continue;
    }
    switch (session->status) {
      case ConnectionStatus::paused: {
        // A manual pause is left alone: it is neither checked against the site nor lifted here.
        if (!session->pause || session->pause->manual) break;
        const GatewayPause pause = *session->pause;
        // The end itself counts as over: a pause until 100 is resumed at 100. A pause without an
        // end goes on to the periodic check.
        if (pause.until && *pause.until <= now) {
          runGuarded(id, [id](GatewaySlotsCoordinator& self, Done done) { self.resume(id, done); });
          break;
        }
        Watch& current = watches_[id];
        if (!current.nextCheck || *current.nextCheck <= now) {
          // Set when the check starts, not when it succeeds, so a site that fails to answer is
          // asked again only after the interval.
          current.nextCheck = now + slotSeconds(GatewaySlotTiming::checkInterval);
          runGuarded(id, [id, pause](GatewaySlotsCoordinator& self, Done done) {
            self.checkPause(id, pause, done);
          });
        }
        break;
      }
      case ConnectionStatus::connected: {
        if (tickets_.contains(id)) {
          Watch& current = watches_[id];
          if (!current.lastBeat ||
              now - *current.lastBeat >= slotSeconds(GatewaySlotTiming::beatInterval)) {
            // As with the check, the time of sending counts, so a failed beat also waits a full
            // interval.
            current.lastBeat = now;
            runGuarded(id, [id](GatewaySlotsCoordinator& self, Done done) { self.beat(id, done); });
          }
        } else {
          // Connected without a ticket: adopt at once the first time, then only after the retry
          // time since the last failure.
          const bool waited =
              watch == watches_.end() || !watch->second.adoptFailedAt ||
              now - *watch->second.adoptFailedAt >= slotSeconds(GatewaySlotTiming::adoptRetry);
          if (waited)
            runGuarded(id,
                       [id](GatewaySlotsCoordinator& self, Done done) { self.adopt(id, done); });
        }
        break;
      }
      default:
        break;
    }
  }
}

// Changes only the copy it was given. A session under takeover shows as connecting whatever the
// daemon reports, and its connection and retry times are cleared because they would contradict
// that status.
EngineSnapshot GatewaySlotsCoordinator::decorateSnapshot(EngineSnapshot snapshot) {
  if (takeovers_.empty()) return snapshot;
  for (SessionSnapshot& session : snapshot.sessions) {
    auto takeover = takeovers_.find(session.id);
    if (takeover == takeovers_.end()) continue;
    session.status = ConnectionStatus::connecting;
    session.connectedSince.reset();
    session.nextAttempt.reset();
    session.detail = takeover->second.holder
                         ? tr("Шлюз переключается с «%@»", *takeover->second.holder)
                         : tr("Шлюз переключается с другого устройства");
  }
  return snapshot;
}

// After construction, `tickets_` changes only here, so the saved copy and the callback follow each
// change. An equal ticket, or removing one that is absent, returns early without a write or a
// call. That return also guarantees that `found` is valid when it is erased.
void GatewaySlotsCoordinator::setTicket(const UUID& profile,
                                        const std::optional<GatewaySlotTicket>& ticket) {
  auto found = tickets_.find(profile);
  const bool same =
      ticket ? (found != tickets_.end() && found->second == *ticket) : found == tickets_.end();
  if (same) return;
  if (ticket)
    tickets_[profile] = *ticket;
  else
    tickets_.erase(found);
  store_->saveTickets(tickets_);
  if (onTicket_) onTicket_(profile, ticket);
}

// The token is compared because an answer can arrive late: if "a" is refused after "b" has
// replaced it, the ticket with "b" stays.
void GatewaySlotsCoordinator::forgetTicket(const UUID& profile, const std::string& token) {
  auto found = tickets_.find(profile);
  if (found != tickets_.end() && found->second.token == token) setTicket(profile, std::nullopt);
}

// Lets go locally first, dropping the watch and the ticket, and only then tells the site. The
// outcome is not examined, so `done` follows a failed request too.
void GatewaySlotsCoordinator::release(const UUID& profile, Done done) {
  watches_.erase(profile);
  auto found = tickets_.find(profile);
  if (found == tickets_.end()) return done();
  // Copied before `setTicket` erases the entry that `found` points to.
  const std::string token = found->second.token;
  setTicket(profile, std::nullopt);
  ask<GatewaySlotState>(
      [token](GatewaySlotsTransport& transport) {
        return transport.hold(token, GatewaySlotOp::release);
      },
      [done](GatewaySlotsCoordinator&, SiteOutcome<GatewaySlotState>) { done(); });
}

// Asks for the slot under this device's name and stores the ticket it gets. `done` carries no
// result and also follows a failure, so a caller that needs to know looks for the ticket, as
// `adopt` does.
void GatewaySlotsCoordinator::claim(const UUID& profile, std::optional<GatewayPauseChoice> choice,
                                    Done done) {
  // A choice starts a takeover only if `otherHolder` recorded a holder before. The record is used
  // up, and the takeover is in place before the request goes out, so snapshots show it while the
  // site is still answering.
  if (choice) {
    auto asked = askedHolders_.find(profile);
    if (asked != askedHolders_.end()) {
      takeovers_[profile] = Takeover{asked->second, clock_(), std::nullopt, false, false};
      askedHolders_.erase(asked);
    }
  }
  const std::string slot = GatewaySlotID::make(profile);
  const std::string name = deviceName_();
  ask<GatewaySlotClaim>(
      [slot, name, choice](GatewaySlotsTransport& transport) {
        return transport.claim(slot, name, choice);
      },
      [profile, slot, done](GatewaySlotsCoordinator& self, SiteOutcome<GatewaySlotClaim> outcome) {
        if (outcome.value) {
          self.setTicket(profile, GatewaySlotTicket{slot, outcome.value->token});
          Watch& watch = self.watches_[profile];
          // A fresh claim counts as a beat, so the next one is due a full interval later. Clearing
          // the check time lets a following pause be checked at once.
          watch.lastBeat = self.clock_();
          watch.nextCheck.reset();
        } else if (outcome.error->kind() != GatewaySlotError::Kind::signedOut) {
          if (auto client = self.client_.lock())
            client->postNotice(GatewaySlotsClient::Notice::warning,
                               tr("Сайт Пелорина не ответил, шлюз подключается без договорённости "
                                  "с другими устройствами: %@",
                                  outcome.error->message()));
        }
        done();
      });
}

// Takes the slot back with the known token, or claims it when there is none. Only an unknown token
// leads to a new claim; after other failures the ticket is kept and `done` runs as usual.
void GatewaySlotsCoordinator::reclaim(const UUID& profile, Done done) {
  auto found = tickets_.find(profile);
  if (found == tickets_.end()) return claim(profile, std::nullopt, done);
  const std::string token = found->second.token;
  ask<GatewaySlotState>(
      [token](GatewaySlotsTransport& transport) {
        return transport.hold(token, GatewaySlotOp::reclaim);
      },
      [profile, token, done](GatewaySlotsCoordinator& self, SiteOutcome<GatewaySlotState> outcome) {
        if (outcome.value) {
          auto watch = self.watches_.find(profile);
          if (watch != self.watches_.end()) watch->second.lastBeat = self.clock_();
        } else if (outcome.error->kind() == GatewaySlotError::Kind::unknownToken) {
          self.forgetTicket(profile, token);
          return self.claim(profile, std::nullopt, done);
        }
        done();
      });
}

void GatewaySlotsCoordinator::beat(const UUID& profile, Done done) {
  auto found = tickets_.find(profile);
  if (found == tickets_.end()) return done();
  const std::string token = found->second.token;
  ask<GatewaySlotState>(
      [token](GatewaySlotsTransport& transport) {
        return transport.hold(token, GatewaySlotOp::beat);
      },
      [profile, token, done](GatewaySlotsCoordinator& self, SiteOutcome<GatewaySlotState> outcome) {
        // Dropping the ticket makes the next `update` of a connected session adopt the slot again.
        // Other failures keep it for the next beat.
        if (outcome.error && outcome.error->kind() == GatewaySlotError::Kind::unknownToken)
          self.forgetTicket(profile, token);
        done();
      });
}

// Gives the slot's state, or none when the site could not tell. With a ticket it asks by token; if
// that token is unknown, the ticket is forgotten and the public list answers instead.
void GatewaySlotsCoordinator::slotState(const UUID& profile,
                                        std::function<void(std::optional<GatewaySlotState>)> done) {
  auto found = tickets_.find(profile);
  if (found == tickets_.end()) return listedState(profile, done);
  const std::string token = found->second.token;
  ask<GatewaySlotState>(
      [token](GatewaySlotsTransport& transport) {
        return transport.hold(token, GatewaySlotOp::check);
      },
      [profile, token, done](GatewaySlotsCoordinator& self, SiteOutcome<GatewaySlotState> outcome) {
        if (outcome.value) return done(std::move(outcome.value));
        if (outcome.error->kind() != GatewaySlotError::Kind::unknownToken)
          return done(std::nullopt);
        self.forgetTicket(profile, token);
        self.listedState(profile, done);
      });
}

void GatewaySlotsCoordinator::listedState(
    const UUID& profile, std::function<void(std::optional<GatewaySlotState>)> done) {
  const std::string slot = GatewaySlotID::make(profile);
  ask<std::vector<GatewaySlotState>>(
      [](GatewaySlotsTransport& transport) { return transport.list(); },
      [slot, done](GatewaySlotsCoordinator&, SiteOutcome<std::vector<GatewaySlotState>> outcome) {
        if (!outcome.value) return done(std::nullopt);
        for (GatewaySlotState& state : *outcome.value)
          if (state.slot == slot) return done(std::move(state));
        // A slot missing from a list that did arrive yields a state without a holder. Callers must
        // tell this from none, which means the request failed.
        done(GatewaySlotState{slot, {}, std::nullopt, std::nullopt});
      });
}

// Finds a live holder on another device and records its name for a later `claim` with a choice.
// The record is made before `done`, so `done` may claim right away.
void GatewaySlotsCoordinator::otherHolder(
    const UUID& profile, std::function<void(std::optional<GatewaySlotState::Holder>)> done) {
  const std::string slot = GatewaySlotID::make(profile);
  ask<std::vector<GatewaySlotState>>(
      [](GatewaySlotsTransport& transport) { return transport.list(); },
      [profile, slot, done](GatewaySlotsCoordinator& self,
                            SiteOutcome<std::vector<GatewaySlotState>> outcome) {
        // A failed request leaves an earlier record in place; only a list that shows no such
        // holder clears it.
        if (!outcome.value) return done(std::nullopt);
        for (const GatewaySlotState& state : *outcome.value) {
          if (state.slot != slot) continue;
          if (state.holder && state.holder->device != state.you && state.holder->alive) {
            self.askedHolders_[profile] = state.holder->name;
            return done(state.holder);
          }
          break;
        }
        self.askedHolders_.erase(profile);
        done(std::nullopt);
      });
}

// Sends a pause, or lifts it when given none. Without a ready link nothing is sent, yet `done`
// still runs so the operation can finish.
void GatewaySlotsCoordinator::pauseInDaemon(const UUID& profile,
                                            const std::optional<GatewayPause>& pause, Done done) {
  auto client = client_.lock();
  if (!client || !client->linkReady()) return done();
  std::weak_ptr<GatewaySlotsClient> weakClient = client;
  client->sendPause(profile, pause, [weakClient, done](std::optional<std::string> failure) {
    if (auto owner = weakClient.lock()) {
      if (failure) owner->postNotice(GatewaySlotsClient::Notice::error, *failure);
      // Refreshed after failure as well as success, so the next `update` works from what the
      // daemon really holds.
      owner->refresh();
    }
    done();
  });
}

// The order of the tests decides: an unknown state changes nothing, a pause due to the holder goes
// to the daemon, and only then may the slot be reclaimed.
void GatewaySlotsCoordinator::handleKick(const UUID& profile, bool wasPaused, Done done) {
  slotState(profile, [profile, wasPaused, done,
                      weak = weak_from_this()](std::optional<GatewaySlotState> state) {
    auto self = weak.lock();
    if (!self || !state) return done();
    if (auto pause = state->pauseWhileHeld(self->clock_()))
      return self->pauseInDaemon(profile, pause, done);
    // An already paused session is left to the pause handling in `update`, which resumes it or
    // checks it again.
    if (wasPaused) return done();
    // This device already holds the slot, so there is nothing to take back.
    if (state->holder && state->holder->device == state->you) return done();
    self->reclaim(profile, done);
  });
}

// The slot is taken back before the pause is lifted, so the site has been asked before the daemon
// is told to go on. `reclaim` finishes on failure too, so a silent site does not keep the gateway
// paused.
void GatewaySlotsCoordinator::resume(const UUID& profile, Done done) {
  reclaim(profile, [profile, done, weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return done();
    auto watch = self->watches_.find(profile);
    if (watch != self->watches_.end()) watch->second.nextCheck.reset();
    self->pauseInDaemon(profile, std::nullopt, done);
  });
}

// Without an answer the current pause stands until the next check or its own end. If the holder no
// longer calls for a pause, the gateway resumes; a changed pause replaces the old one.
void GatewaySlotsCoordinator::checkPause(const UUID& profile, const GatewayPause& current,
                                         Done done) {
  slotState(profile, [profile, current, done,
                      weak = weak_from_this()](std::optional<GatewaySlotState> state) {
    auto self = weak.lock();
    if (!self || !state) return done();
    const std::optional<GatewayPause> pause = state->pauseWhileHeld(self->clock_());
    if (!pause) return self->resume(profile, done);
    // An equal pause is not sent again, which spares the daemon a request and a refresh at each
    // check.
    if (current.isSameAs(*pause)) return done();
    self->pauseInDaemon(profile, pause, done);
  });
}

// Stamps only an existing watch; one that `release` has erased is not recreated.
void GatewaySlotsCoordinator::noteAdoptFailure(const UUID& profile) {
  auto watch = watches_.find(profile);
  if (watch != watches_.end()) watch->second.adoptFailedAt = clock_();
}

// Gets a ticket for a session that is connected without one. It reads the list first and does not
// claim against a live holder on another device. A slot that is free, held by this device or held
// by one no longer alive is claimed without a choice.
void GatewaySlotsCoordinator::adopt(const UUID& profile, Done done) {
  const std::string slot = GatewaySlotID::make(profile);
  ask<std::vector<GatewaySlotState>>(
      [](GatewaySlotsTransport& transport) { return transport.list(); },
      [profile, slot, done](GatewaySlotsCoordinator& self,
                            SiteOutcome<std::vector<GatewaySlotState>> outcome) {
        if (!outcome.value) {
          self.noteAdoptFailure(profile);
          return done();
        }
        for (const GatewaySlotState& state : *outcome.value) {
          if (state.slot != slot) continue;
          if (state.holder && state.holder->device != state.you && state.holder->alive) {
            self.noteAdoptFailure(profile);
            return done();
          }
          break;
        }
        std::weak_ptr<GatewaySlotsCoordinator> weak = self.weak_from_this();
        // `claim` reports no result, so a ticket still missing afterwards is what marks the
        // failure and starts the retry wait.
        self.claim(profile, std::nullopt, [weak, profile, done] {
          if (auto owner = weak.lock(); owner && !owner->tickets_.contains(profile))
            owner->noteAdoptFailure(profile);
          done();
        });
      });
}

void GatewaySlotsCoordinator::trackSession(const UUID& profile, const SessionSnapshot& session,
                                           TimePoint now) {
  // Compares the pause remembered from an earlier snapshot with the present session, so it must
  // run before the memory is overwritten below. With a lead of, say, 5 s, a pause until 100 counts
  // as run out from 95. An enabled session that has left it then starts a takeover.
  auto remembered = lastPauses_.find(profile);
  if (remembered != lastPauses_.end() && remembered->second.until &&
      *remembered->second.until - slotSeconds(GatewaySlotTiming::pauseEndLead) <= now &&
      session.status != ConnectionStatus::paused && session.enabled &&
      !takeovers_.contains(profile)) {
    takeovers_[profile] = Takeover{remembered->second.holder, now, std::nullopt, false, false};
  }
  if (session.status == ConnectionStatus::paused && session.pause)
    lastPauses_[profile] = *session.pause;
  else
    lastPauses_.erase(profile);

  auto found = takeovers_.find(profile);
  if (found == takeovers_.end()) return;
  Takeover& takeover = found->second;
  const Seconds age = now - takeover.started;
  const bool expired = age >= slotSeconds(GatewaySlotTiming::takeoverWindow);
  // A session may still read as off just after a takeover starts, so that alone does not end it.
  // Once it has been seen on, or the window has passed, being off does.
  if (!session.enabled) {
    if (expired || takeover.seenEnabled) takeovers_.erase(found);
    return;
  }
  if (expired) {
    takeovers_.erase(found);
    return;
  }
  switch (session.status) {
    case ConnectionStatus::authFailed:
    case ConnectionStatus::foreignVPNConflict:
    case ConnectionStatus::certificateUntrusted:
    case ConnectionStatus::paused:
      takeovers_.erase(found);
      return;
    case ConnectionStatus::disconnected:
    case ConnectionStatus::connecting:
    case ConnectionStatus::reconnecting:
      // Losing a connection noted during the takeover is remembered, because the next connection
      // then needs no settling time. Clearing the time makes that connection be measured afresh.
      takeover.droppedOnce = takeover.droppedOnce || takeover.connectedAt.has_value();
      takeover.connectedAt.reset();
      takeover.seenEnabled = true;
      return;
    case ConnectionStatus::connected: {
      TimePoint connectedAt = takeover.started;
      if (takeover.connectedAt) {
        connectedAt = *takeover.connectedAt;
      } else {
        const TimePoint since = session.connectedSince.value_or(now);
        // A connection older than the takeover counts only from its start: started at 100 and
        // connected since 40 gives 100, while connected since 103 gives 103. A missing time counts
        // as now.
        connectedAt = std::max(takeover.started, since);
      }
      // A first connection must last the settling time before the takeover ends. With 10 s, say,
      // one from 103 is held back until 113; if it drops at 106 and returns at 109, the takeover
      // ends at 109 unless traffic is still awaited.
      if (!takeover.droppedOnce &&
          now - connectedAt < slotSeconds(GatewaySlotTiming::takeoverSettle)) {
        takeover.connectedAt = connectedAt;
        takeover.seenEnabled = true;
      } else if (session.awaitingTraffic) {
        // Settled but still without traffic: the takeover stays, at the longest until its window
        // expires.
        takeover.connectedAt = connectedAt;
        takeover.seenEnabled = true;
      } else {
        takeovers_.erase(found);
      }
      return;
    }
  }
}

}  // namespace pelorin
