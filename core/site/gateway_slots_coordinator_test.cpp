/*
 * Feeds snapshots to the coordinator and checks what reaches the site, the ticket store and the
 * daemon client, which are replaced by fakes that record their calls. Most tests share a fixture
 * with a virtual queue that also supplies the clock, so minutes pass by advancing it. A typical
 * test fills the store, builds the coordinator, hands in a snapshot, lets the queue run dry and
 * compares the recorded calls. The table tests that need a fresh clock build their own queue and
 * fakes for each case. The last test uses the real queue, so it has to wait for its result.
 */
#include "core/site/gateway_slots_coordinator.h"

#include <gtest/gtest.h>

#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/text/language_scope.h"
#include "testlab/site/slot_fakes.h"
#include "testlab/wait_until.h"

namespace pelorin::gateway_slots_coordinator_test {
namespace {

using testlab::MemoryTicketStore;
using testlab::RecordingSlotsClient;
using testlab::ScriptedSlots;
using Kind = GatewaySlotError::Kind;
using Status = ConnectionStatus;

// Leaves both optional times empty, so in these tests a holder counts as live through the last
// flag alone.
GatewaySlotState::Holder liveHolder(const std::string& device, const std::string& name) {
  return {device, name, std::nullopt, std::nullopt, true};
}

// Member order matters here: `start_` reads `queue`, and `slotID` is made from `gateway`, so each
// must be declared after its source. `slots` comes after `queue` and is therefore destroyed before
// the queue it refers to.
class SlotCoordination : public ::testing::Test {
 protected:
  SlotCoordination() {
    InternalProfile office;
    office.id = gateway;
    office.name = "Office";
    office.singleDevice = true;
    config.profiles = {office};
    client->config = config;
  }

  // Tickets are read once, inside `make`, so a test must fill `store` before calling this. A
  // second call replaces the coordinator with one that reads the store again and has no memory of
  // earlier beats, kicks or waits. The fixture's own `client` pointer keeps the client alive,
  // because `setClient` stores a weak one.
  void start() {
    slots = GatewaySlotsCoordinator::make(
        queue, site, store, true, [] { return std::string("Ноутбук"); }, queue.wallClock());
    slots->setClient(client);
  }

  SessionSnapshot session(Status status, bool enabled = true) const {
    SessionSnapshot result;
    result.id = gateway;
    result.enabled = enabled;
    result.status = status;
    return result;
  }

  // `update` returns before its operations have finished; draining the queue completes them, so
  // the fakes can be checked straight after this call.
  void snap(const SessionSnapshot& current) {
    EngineSnapshot snapshot;
    snapshot.sessions = {current};
    slots->update(snapshot, config);
    queue.runUntilIdle();
  }

  double elapsed() const { return secondsSince1970(queue.wallNow()) - secondsSince1970(start_); }

  VirtualWorkQueue queue;
  const TimePoint start_ = queue.wallNow();
  std::shared_ptr<ScriptedSlots> site = std::make_shared<ScriptedSlots>();
  std::shared_ptr<MemoryTicketStore> store = std::make_shared<MemoryTicketStore>();
  std::shared_ptr<RecordingSlotsClient> client = std::make_shared<RecordingSlotsClient>();
  std::shared_ptr<GatewaySlotsCoordinator> slots;
  UUID gateway = UUID::random();
  std::string slotID = GatewaySlotID::make(gateway);
  PelorinConfiguration config;
};

TEST_F(SlotCoordination, ConnectedHolderBeatsEveryMinuteOnTwoSecondSnapshots) {
  store->tickets[gateway] = {slotID, "held"};
  start();
  std::vector<double> beats;
  // 66 snapshots two seconds apart cover 0 to 130 s, enough for a third beat at 120 but not for a
  // fourth at 180.
  for (int step = 0; step <= 65; ++step) {
    snap(session(Status::connected));
    for (const std::string& call : site->takeCalls()) {
      EXPECT_EQ(call, "beat held");
      beats.push_back(elapsed());
    }
    queue.advance(Seconds(2));
  }
  // Step 30 falls exactly on 60 s, so the comparison also proves that a beat is due once a full
  // minute has passed, not at the snapshot after it.
  EXPECT_EQ(beats, (std::vector<double>{0, 60, 120}));
}

TEST_F(SlotCoordination, BeatWithUnknownTokenForgetsTheTicket) {
  store->tickets[gateway] = {slotID, "held"};
  // The site no longer knows the token, so keeping the ticket would only repeat a beat that cannot
  // succeed.
  site->holdErrors.emplace(GatewaySlotOp::beat, GatewaySlotError::of(Kind::unknownToken));
  start();
  std::vector<std::pair<UUID, std::optional<GatewaySlotTicket>>> told;
  slots->setOnTicket([&](const UUID& id, const auto& ticket) { told.emplace_back(id, ticket); });
  snap(session(Status::connected));
  EXPECT_TRUE(store->tickets.empty());
  // Counted before the second snapshot, because the claim made there changes the ticket again.
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(site->takeCalls(), std::vector<std::string>{"beat held"});
  // The failed beat does not lead to a claim in the same pass; the calls above end with it. The
  // replacement ticket comes from the next snapshot, which finds the session connected and without
  // one.
  snap(session(Status::connected));
  EXPECT_EQ(site->takeCalls(), (std::vector<std::string>{"list", "claim Ноутбук none"}))
      << "a connected session without a ticket takes the free slot";
  EXPECT_EQ(store->tickets.at(gateway), (GatewaySlotTicket{slotID, "token-1"}));
}

TEST_F(SlotCoordination, KickIsHandledOncePerTime) {
  start();
  // Another live device holds the slot and the site reports 600 s left of a timed pause.
  site->slots = {GatewaySlotState{slotID, "me", liveHolder("desk", "Desk"),
                                  GatewaySlotState::Pause{"desk", "Desk", 600, false}}};
  SessionSnapshot kicked = session(Status::connecting);
  kicked.kickedAt = queue.wallNow();
  snap(kicked);
  EXPECT_EQ(site->takeCalls(), std::vector<std::string>{"list"});
  ASSERT_EQ(client->pauses.size(), 1u);
  // The site sends a remaining length while the daemon takes an absolute end, so 600 s left
  // becomes the current time plus 600 s.
  EXPECT_EQ(client->pauses[0].pause, (GatewayPause{"Desk", queue.wallNow() + Seconds(600), false}));
  EXPECT_EQ(client->refreshes, 1);

  snap(kicked);
  EXPECT_TRUE(site->takeCalls().empty()) << "the same kick again starts nothing";
  EXPECT_EQ(client->pauses.size(), 1u);

  // The clock has to move so that `kickedAt` gets a different value; that time is what tells a new
  // kick from one already handled.
  queue.advance(Seconds(5));
  site->slots = {GatewaySlotState{slotID, "me", std::nullopt, std::nullopt}};
  kicked.kickedAt = queue.wallNow();
  snap(kicked);
  EXPECT_EQ(site->takeCalls(), (std::vector<std::string>{"list", "claim Ноутбук none"}))
      << "a new kick with the slot free takes it back";
  // Still one request: the session was not shown as paused, so taking the slot back has no pause
  // to lift.
  EXPECT_EQ(client->pauses.size(), 1u);
}

// 70 snapshots two seconds apart run for 140 s, well past the one-minute wait between pause
// checks, so a check wrongly made for a manual pause would show up in the calls.
TEST_F(SlotCoordination, ManualPauseIsLeftAlone) {
  start();
  SessionSnapshot paused = session(Status::paused);
  paused.pause = GatewayPause{"Desk", std::nullopt, true};
  for (int step = 0; step < 70; ++step) {
    snap(paused);
    queue.advance(Seconds(2));
  }
  EXPECT_TRUE(site->calls.empty());
  EXPECT_TRUE(client->pauses.empty());
}

TEST_F(SlotCoordination, EndedPauseReclaimsOrClaimsAfreshAndLiftsThePause) {
  store->tickets[gateway] = {slotID, "old"};
  // Refusing the reclaim forces the second path: the old token is given up and the slot is claimed
  // as if there had been no ticket.
  site->holdErrors.emplace(GatewaySlotOp::reclaim, GatewaySlotError::of(Kind::unknownToken));
  start();
  SessionSnapshot paused = session(Status::paused);
  // An end one second in the past makes the pause due at the first snapshot, without advancing the
  // clock.
  paused.pause = GatewayPause{"Desk", queue.wallNow() - Seconds(1), false};
  snap(paused);
  EXPECT_EQ(site->takeCalls(), (std::vector<std::string>{"reclaim old", "claim Ноутбук none"}));
  EXPECT_EQ(store->tickets.at(gateway).token, "token-1");
  ASSERT_EQ(client->pauses.size(), 1u);
  // A request with no pause in it is the one that lifts the current pause.
  EXPECT_EQ(client->pauses[0].pause, std::nullopt);
}

TEST_F(SlotCoordination, PausedSessionFollowsTheSite) {
  struct Case {
    std::string what;
    std::optional<GatewaySlotState::Holder> holder;
    std::int64_t remaining;
    std::vector<std::string> calls;
    bool pauseSent;
    bool lifted;
  };
  // The session's own pause ends at now + 600 s. A site answer of 629 puts the end 29 s later,
  // which is tolerated; 630 makes it 30 s, and the pause is sent again. The third case keeps 600,
  // so the holder is the only difference. The last also keeps 600 but its holder is not alive,
  // which is enough to resume although time remains.
  const std::vector<Case> cases{
      {"same holder, end 29 s apart", liveHolder("desk", "Desk"), 629, {"check t"}, false, false},
      {"same holder, end 30 s apart", liveHolder("desk", "Desk"), 630, {"check t"}, true, false},
      {"another holder", liveHolder("cafe", "Cafe"), 600, {"check t"}, true, false},
      {"holder gone", std::nullopt, 0, {"check t", "reclaim t"}, false, true},
      {"holder not alive",
       GatewaySlotState::Holder{"desk", "Desk", {}, {}, false},
       600,
       {"check t", "reclaim t"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh queue, site, store and client for each case keep one case's wait for the next check,
    // or its ticket, from affecting the following one.
    VirtualWorkQueue localQueue;
    auto localSite = std::make_shared<ScriptedSlots>();
    auto localStore = std::make_shared<MemoryTicketStore>();
    auto localClient = std::make_shared<RecordingSlotsClient>();
    localStore->tickets[gateway] = {slotID, "t"};
    auto coordinator = GatewaySlotsCoordinator::make(
        localQueue, localSite, localStore, true, [] { return std::string("me"); },
        localQueue.wallClock());
    coordinator->setClient(localClient);
    // The pause names Desk in each case, even where Cafe holds the slot, so the third case shows
    // that the holder is compared and not the pause's author.
    localSite->heldState = {slotID, "me", c.holder,
                            GatewaySlotState::Pause{"desk", "Desk", c.remaining, false}};
    SessionSnapshot paused = session(Status::paused);
    paused.pause = GatewayPause{"Desk", localQueue.wallNow() + Seconds(600), false};
    EngineSnapshot snapshot;
    snapshot.sessions = {paused};
    coordinator->update(snapshot, config);
    localQueue.runUntilIdle();
    EXPECT_EQ(localSite->takeCalls(), c.calls);
    // Both results come from the first recorded request: one with a pause counts as sent, one
    // without as lifted, and no request at all leaves both false.
    const bool sent = !localClient->pauses.empty() && localClient->pauses[0].pause.has_value();
    const bool lifted = !localClient->pauses.empty() && !localClient->pauses[0].pause;
    EXPECT_EQ(sent, c.pauseSent);
    EXPECT_EQ(lifted, c.lifted);

    if (c.lifted) continue;  // a resume clears the wait
    coordinator->update(snapshot, config);
    localQueue.runUntilIdle();
    EXPECT_TRUE(localSite->takeCalls().empty()) << "the next check waits a minute";
    // After 60 s the pause still has 540 s to run, so the new call comes from the next periodic
    // check and not from the pause ending.
    localQueue.advance(Seconds(60));
    coordinator->update(snapshot, config);
    localQueue.runUntilIdle();
    EXPECT_FALSE(localSite->takeCalls().empty());
  }
}

TEST_F(SlotCoordination, PauseRequestsNeedAReadyLinkAndReportFailures) {
  start();
  site->slots = {GatewaySlotState{slotID, "me", liveHolder("desk", "Desk"), std::nullopt}};
  SessionSnapshot kicked = session(Status::reconnecting);
  kicked.kickedAt = queue.wallNow();
  // With the link not ready, the kick is looked up but neither a pause nor a refresh goes to the
  // daemon.
  client->ready = false;
  snap(kicked);
  EXPECT_TRUE(client->pauses.empty());
  EXPECT_EQ(client->refreshes, 0);

  client->ready = true;
  client->pauseFailure = "Подключение не найдено";
  // The first kick counts as handled although no pause could be sent for it, so a later time is
  // needed to start the handling again.
  kicked.kickedAt = queue.wallNow() + Seconds(1);
  snap(kicked);
  ASSERT_EQ(client->pauses.size(), 1u);
  ASSERT_EQ(client->notices.size(), 1u);
  EXPECT_EQ(client->notices[0], std::make_pair(GatewaySlotsClient::Notice::error,
                                               std::string("Подключение не найдено")));
  EXPECT_EQ(client->refreshes, 1) << "refreshed after a failure too";
}

TEST_F(SlotCoordination, DisabledOrUnflaggedProfilesGiveTheSlotBack) {
  store->tickets[gateway] = {slotID, "held"};
  start();
  snap(session(Status::disconnected, false));
  EXPECT_EQ(site->takeCalls(), std::vector<std::string>{"release held"});
  EXPECT_TRUE(store->tickets.empty());

  // The release emptied the store, and the coordinator does not reread it, so a new ticket needs a
  // new coordinator.
  store->tickets[gateway] = {slotID, "again"};
  start();
  // The session stays connected and enabled; dropping the profile's one-device flag is by itself a
  // reason to give the slot back.
  config.profiles[0].singleDevice = false;
  snap(session(Status::connected));
  EXPECT_EQ(site->takeCalls(), std::vector<std::string>{"release again"});
  EXPECT_TRUE(store->tickets.empty()) << "the ticket file loses it";

  // The release fails, yet the second snapshot sends no other one, because the ticket was dropped
  // first and nothing is left to release.
  site->holdErrors.emplace(GatewaySlotOp::release, GatewaySlotError(Kind::network, "down"));
  store->tickets[gateway] = {slotID, "third"};
  start();
  snap(session(Status::connected, false));
  snap(session(Status::connected, false));
  EXPECT_EQ(site->takeCalls(), std::vector<std::string>{"release third"});
  EXPECT_TRUE(store->tickets.empty()) << "forgotten before the request went out";
}

// The language is fixed because the warning is compared word for word. A failed claim still calls
// `done`, so a caller waiting to connect is not held up by the site.
TEST_F(SlotCoordination, FailedClaimWarnsUnlessSignedOut) {
  LanguageScope russian(AppLanguage::ru);
  start();
  site->claimError = GatewaySlotError(Kind::signedOut, "войдите");
  bool finished = false;
  slots->claim(gateway, std::nullopt, [&] { finished = true; });
  queue.runUntilIdle();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(client->notices.empty());

  for (const GatewaySlotError& error : {GatewaySlotError(Kind::network, "нет связи с сайтом"),
                                        GatewaySlotError::of(Kind::rateLimited)}) {
    // Notices pile up in the fake, so they are cleared to count one warning for each error.
    client->notices.clear();
    site->claimError = error;
    slots->claim(gateway, std::nullopt, [] {});
    queue.runUntilIdle();
    ASSERT_EQ(client->notices.size(), 1u);
    EXPECT_EQ(client->notices[0].first, GatewaySlotsClient::Notice::warning);
    EXPECT_EQ(client->notices[0].second,
              "Сайт Пелорина не ответил, шлюз подключается без договорённости с другими "
              "устройствами: " +
                  error.message());
  }
  EXPECT_TRUE(store->tickets.empty());
}

// A switch-over needs both a remembered holder and a choice. The three claims go through the
// combinations: a choice without a holder, a holder without a choice, then both. The last one
// finds the holder although the claim before it came after the same lookup, so a claim without a
// choice does not use it up.
TEST_F(SlotCoordination, ClaimWithAChoiceStartsASwitchOverFromTheRememberedHolder) {
  LanguageScope english(AppLanguage::en);
  start();
  slots->claim(gateway, GatewayPauseChoice::oneHour, [] {});
  queue.runUntilIdle();
  EXPECT_FALSE(slots->switchingOver(gateway)) << "no holder remembered";

  site->slots = {GatewaySlotState{slotID, "me", liveHolder("desk", "Desk"), std::nullopt}};
  std::optional<GatewaySlotState::Holder> seen;
  slots->otherHolder(gateway, [&](auto holder) { seen = holder; });
  queue.runUntilIdle();
  ASSERT_TRUE(seen);
  slots->claim(gateway, std::nullopt, [] {});
  queue.runUntilIdle();
  EXPECT_FALSE(slots->switchingOver(gateway)) << "no choice";
  slots->claim(gateway, GatewayPauseChoice::oneHour, [] {});
  queue.runUntilIdle();
  EXPECT_TRUE(slots->switchingOver(gateway));
  EXPECT_EQ(site->calls.back(), "claim Ноутбук oneHour");

  // The session is given a connection time and a detail text so that the decoration has something
  // to clear and something to replace. The second session has another id and must come through
  // unchanged.
  EngineSnapshot snapshot;
  SessionSnapshot other = session(Status::connected);
  other.id = UUID::random();
  SessionSnapshot mine = session(Status::connected);
  mine.connectedSince = queue.wallNow();
  mine.detail = "was";
  snapshot.sessions = {mine, other};
  const EngineSnapshot decorated = slots->decorateSnapshot(snapshot);
  EXPECT_EQ(decorated.sessions[0].status, Status::connecting);
  EXPECT_EQ(decorated.sessions[0].connectedSince, std::nullopt);
  EXPECT_EQ(decorated.sessions[0].detail, "The gateway is switching over from “Desk”");
  EXPECT_EQ(decorated.sessions[1], other);
}

// A switch-over followed through snapshots: each step gives the session at
// that second and whether the switch-over is still shown after it.
struct TakeoverStep {
  double at;
  Status status;
  bool enabled;
  bool awaitingTraffic;
  bool shown;
};

TEST_F(SlotCoordination, SwitchOverEnds) {
  struct Case {
    std::string what;
    std::vector<TakeoverStep> steps;
  };
  // The claim is made at second 0. Connecting at 4 settles at 16, while at 14 just 10 of the 12 s
  // have passed. Waiting for traffic suspends settling, so the 60 s window decides: shown at 58,
  // ended at 60. After a drop at 6, the connect at 8 ends it without the 12 s wait. A disabled
  // session ends it early once it has been seen enabled; before that, it may simply not have been
  // switched on yet.
  const std::vector<Case> cases{
      {"settles 12 s after connecting",
       {{2, Status::connecting, true, false, true},
        {4, Status::connected, true, false, true},
        {14, Status::connected, true, false, true},
        {16, Status::connected, true, false, false}}},
      {"awaiting traffic holds it until the window ends",
       {{4, Status::connected, true, true, true},
        {58, Status::connected, true, true, true},
        {60, Status::connected, true, true, false}}},
      {"a drop ends it at the next connect",
       {{4, Status::connected, true, false, true},
        {6, Status::reconnecting, true, false, true},
        {8, Status::connected, true, false, false}}},
      {"off before it was seen on waits for the window",
       {{2, Status::disconnected, false, false, true},
        {58, Status::disconnected, false, false, true},
        {60, Status::disconnected, false, false, false}}},
      {"off after it was seen on ends it",
       {{2, Status::connecting, true, false, true},
        {4, Status::disconnected, false, false, false}}},
      {"a failure ends it", {{2, Status::authFailed, true, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualWorkQueue localQueue;
    auto localSite = std::make_shared<ScriptedSlots>();
    localSite->slots = {GatewaySlotState{slotID, "me", liveHolder("desk", "Desk"), std::nullopt}};
    auto coordinator = GatewaySlotsCoordinator::make(
        localQueue, localSite, std::make_shared<MemoryTicketStore>(), true,
        [] { return std::string("me"); }, localQueue.wallClock());
    const TimePoint started = localQueue.wallNow();
    // The lookup has to finish before the claim, since it is what remembers Desk as the holder.
    coordinator->otherHolder(gateway, [](auto) {});
    localQueue.runUntilIdle();
    coordinator->claim(gateway, GatewayPauseChoice::tenMinutes, [] {});
    localQueue.runUntilIdle();
    ASSERT_TRUE(coordinator->switchingOver(gateway));
    double now = 0;
    std::optional<TimePoint> connectedSince;
    for (const TakeoverStep& step : c.steps) {
      // Steps give seconds since the claim, so the queue advances by the difference: from step 4
      // to step 14 it moves 10 s.
      localQueue.advance(Seconds(step.at - now));
      now = step.at;
      SessionSnapshot current = session(step.status, step.enabled);
      if (step.status == Status::connected) {
        // One unbroken connection keeps its first time: the steps at 4, 14 and 16 all carry second
        // 4, which makes 12 s at the last. Any other status clears it, so a reconnect starts a new
        // time.
        if (!connectedSince) connectedSince = started + Seconds(step.at);
        current.connectedSince = connectedSince;
      } else {
        connectedSince.reset();
      }
      current.awaitingTraffic = step.awaitingTraffic;
      EngineSnapshot snapshot;
      snapshot.sessions = {current};
      coordinator->update(snapshot, config);
      localQueue.runUntilIdle();
      EXPECT_EQ(coordinator->switchingOver(gateway), step.shown) << "at " << step.at;
    }
  }
}

TEST_F(SlotCoordination, EndedTimedPauseStartsASwitchOver) {
  start();
  SessionSnapshot paused = session(Status::paused);
  paused.pause = GatewayPause{"Desk", queue.wallNow() + Seconds(4), false};
  snap(paused);
  EXPECT_FALSE(slots->switchingOver(gateway));
  queue.advance(Seconds(2));
  // The pause ends at 4 s and the session is already connecting at 2 s. With 2 s left, that counts
  // as the pause running out, so the switch-over is shown although the user claimed nothing.
  snap(session(Status::connecting));
  EXPECT_TRUE(slots->switchingOver(gateway)) << "the end lies within the 5 s lead";
}

TEST_F(SlotCoordination, GoneCoordinatorEndsItsTasks) {
  store->tickets[gateway] = {slotID, "held"};
  start();
  EngineSnapshot snapshot;
  snapshot.sessions = {session(Status::connected)};
  // Calls `update` directly because `snap` would drain the queue. The work must still be pending
  // when the last owner lets go, so that it finds the coordinator gone and asks the site nothing.
  slots->update(snapshot, config);
  slots.reset();
  queue.runUntilIdle();
  EXPECT_TRUE(site->calls.empty());
}

// On the service's real queue the site exchanges run on its workers and
// come back to the queue; the maps are only touched there.
TEST(SlotCoordinationOnARealQueue, ExchangesComeBackToTheQueue) {
  AsioWorkQueue queue;
  auto site = std::make_shared<ScriptedSlots>();
  auto store = std::make_shared<MemoryTicketStore>();
  const UUID gateway = UUID::random();
  InternalProfile office;
  office.id = gateway;
  office.singleDevice = true;
  PelorinConfiguration config;
  config.profiles = {office};
  std::shared_ptr<GatewaySlotsCoordinator> slots;
  // No client is set here, so the test also shows that a free slot can be taken without a link to
  // the daemon.
  queue.runSync([&] {
    slots = GatewaySlotsCoordinator::make(
        queue, site, store, true, [] { return std::string("me"); }, [] { return now(); });
  });
  SessionSnapshot connected;
  connected.id = gateway;
  connected.enabled = true;
  connected.status = ConnectionStatus::connected;
  EngineSnapshot snapshot;
  snapshot.sessions = {connected};
  queue.runSync([&] { slots->update(snapshot, config); });
  std::size_t tickets = 0;
  // The exchange ends on a worker at an unknown moment, so the ticket count is polled, and each
  // look at it goes through the queue.
  EXPECT_TRUE(testlab::waitUntil([&] {
    queue.runSync([&] { tickets = slots->tickets().size(); });
    return tickets == 1;
  }));
  // The coordinator is let go on its own queue, between tasks, and before the shutdown, while the
  // queue still accepts the call. The recorded calls are read after it.
  queue.runSync([&] { slots.reset(); });
  queue.shutdown(Seconds(5));
  EXPECT_EQ(site->calls, (std::vector<std::string>{"list", "claim me none"}));
}

}  // namespace
}  // namespace pelorin::gateway_slots_coordinator_test
