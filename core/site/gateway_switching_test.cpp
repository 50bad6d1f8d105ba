/*
 * Exercises switching on a virtual queue, so asynchronous steps run when a test drains it. The
 * fixture joins a real coordinator to a scripted site, an in-memory ticket store and a client that
 * records what reaches the daemon. Tests arrange the site's slots, switch, drain the queue, then
 * compare site calls with daemon toggles. The last two tests use the real HTTP transport instead,
 * with two devices on a fake site and then with no site answering.
 */
#include "core/site/gateway_switching.h"

#include <gtest/gtest.h>

#include "core/dispatch/virtual_work_queue.h"
#include "core/site/device_identifier.h"
#include "core/site/gateway_slots_http.h"
#include "core/text/language_scope.h"
#include "testlab/site/fake_site.h"
#include "testlab/site/slot_fakes.h"
#include "testlab/site/test_device_key.h"

namespace pelorin::gateway_switching_test {
namespace {

using testlab::MemoryTicketStore;
using testlab::RecordingSlotsClient;
using testlab::ScriptedSlots;
using Toggle = RecordingSlotsClient::Toggle;

class GatewaySwitchingTest : public ::testing::Test {
 protected:
  GatewaySwitchingTest() {
    InternalProfile office;
    office.id = gateway;
    // Padded with spaces and a tab, so that the prompt has something to trim.
    office.name = "  Office \t";
    office.host = "vpn.example.com";
    office.singleDevice = true;
    client->config.profiles = {office};
    ExitProfile exitProfile;
    exitProfile.id = exitID;
    client->config.exits = {exitProfile};
    // The coordinator and the client are made separately, so they are joined by setClient before a
    // test switches anything.
    slots = GatewaySlotsCoordinator::make(
        queue, site, store, true, [] { return std::string("Ноутбук"); }, queue.wallClock());
    slots->setClient(client);
  }

  // The callback writes to a local by reference, so the queue is drained before returning. If no
  // outcome came, the expectation fails and a done value lets the test carry on.
  GatewayEnableOutcome switchOn(std::shared_ptr<GatewaySlotsCoordinator> coordinator) {
    std::optional<GatewayEnableOutcome> outcome;
    GatewaySwitching::setConnectionEnabled(client, coordinator, gateway, true,
                                           [&](GatewayEnableOutcome result) { outcome = result; });
    queue.runUntilIdle();
    EXPECT_TRUE(outcome);
    return outcome.value_or(GatewayEnableOutcome::done());
  }

  // Makes the slot look held by another device: the site knows the asker as "me" and the holder as
  // "other". The slot identifier is derived from the profile's, so the coordinator can match them.
  void holdBy(const std::string& name, bool alive = true) {
    site->slots = {GatewaySlotState{
        GatewaySlotID::make(gateway),
        "me",
        GatewaySlotState::Holder{"other", name, fromSecondsSince1970(1000), {}, alive},
        {}}};
  }

  // Declared first and therefore destroyed last, after the coordinator that was made on it.
  VirtualWorkQueue queue;
  std::shared_ptr<ScriptedSlots> site = std::make_shared<ScriptedSlots>();
  std::shared_ptr<MemoryTicketStore> store = std::make_shared<MemoryTicketStore>();
  std::shared_ptr<RecordingSlotsClient> client = std::make_shared<RecordingSlotsClient>();
  std::shared_ptr<GatewaySlotsCoordinator> slots;
  UUID gateway = UUID::random();
  UUID exitID = UUID::random();
};

TEST_F(GatewaySwitchingTest, OrdinaryConnectionsGoStraightToTheDaemon) {
  // Takes the two shortcuts in turn: first a profile without the one-device flag, then a flagged
  // profile without a coordinator. Neither may call the site.
  client->config.profiles[0].singleDevice = false;
  EXPECT_EQ(switchOn(slots), GatewayEnableOutcome::done());
  EXPECT_EQ(client->daemonToggles, (std::vector<Toggle>{{gateway, true}}));
  EXPECT_TRUE(site->calls.empty());

  client->config.profiles[0].singleDevice = true;
  client->daemonToggles.clear();
  EXPECT_EQ(switchOn(nullptr), GatewayEnableOutcome::done()) << "no site configured";
  EXPECT_EQ(client->daemonToggles, (std::vector<Toggle>{{gateway, true}}));
  EXPECT_TRUE(site->calls.empty());
}

TEST_F(GatewaySwitchingTest, ViaExitAsksTheSiteOnlyWhileAnExitIsOn) {
  client->config.profiles[0].viaExit = true;
  // Another live device holds the gateway in each row, so whether a question appears depends only
  // on whether the site was asked.
  holdBy("Desk");
  SessionSnapshot exitSession;
  exitSession.id = exitID;
  exitSession.kind = ProfileKind::exit;
  exitSession.enabled = true;
  EngineSnapshot snapshot;
  snapshot.sessions = {exitSession};
  struct Case {
    std::string what;
    bool sessionEnabled;
    std::optional<bool> pendingExit;
    bool asks;
  };
  // The last two rows set the pending value against the session. Pending on with a disabled
  // session asks, and pending off with an enabled session does not.
  const std::vector<Case> cases{
      {"no exit on", false, std::nullopt, false},
      {"exit session on", true, std::nullopt, true},
      {"pending on counts before the session", false, true, true},
      {"pending off counts as off", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snapshot.sessions[0].enabled = c.sessionEnabled;
    client->current = snapshot;
    // State from the previous row is cleared, since a leftover pending value would override the
    // session and recorded calls would add up.
    client->pending.clear();
    if (c.pendingExit) client->pending[exitID] = *c.pendingExit;
    client->daemonToggles.clear();
    site->calls.clear();
    const GatewayEnableOutcome outcome = switchOn(slots);
    EXPECT_EQ(outcome.isDone(), !c.asks);
    EXPECT_EQ(site->calls.empty(), !c.asks);
    // A question and a daemon toggle exclude each other: while the user is being asked, the daemon
    // hears nothing.
    EXPECT_EQ(client->daemonToggles.empty(), c.asks);
  }
}

TEST_F(GatewaySwitchingTest, AnotherLiveHolderGivesAQuestion) {
  LanguageScope russian(AppLanguage::ru);
  struct Case {
    std::string name;
    std::string host;
    std::string title;
  };
  // Spaces and tabs are trimmed but a line break stays. A name of blanks gives way to the host,
  // and with both empty the fixed label is used.
  const std::vector<Case> cases{
      {"  Office \t", "vpn.example.com", "Шлюз «Office» занят"},
      {"Office\n", "vpn.example.com", "Шлюз «Office\n» занят"},
      {"   ", "vpn.example.com", "Шлюз «vpn.example.com» занят"},
      {"", "", "Шлюз «Без названия» занят"},
  };
  holdBy("Desk");
  for (const Case& c : cases) {
    client->config.profiles[0].name = c.name;
    client->config.profiles[0].host = c.host;
    client->marks.clear();
    const GatewayEnableOutcome outcome = switchOn(slots);
    ASSERT_TRUE(outcome.ask) << c.name;
    EXPECT_EQ(outcome.ask->title(), c.title);
    EXPECT_EQ(outcome.ask->holderName, "Desk");
    EXPECT_EQ(outcome.ask->since, fromSecondsSince1970(1000));
    EXPECT_EQ(outcome.ask->id, gateway);
    // The mark was set once while the site was asked; the next check shows that it was then taken
    // away.
    EXPECT_EQ(client->marks, (std::vector<Toggle>{{gateway, true}}));
    EXPECT_TRUE(client->pending.empty()) << "the pending mark is gone";
  }
  EXPECT_TRUE(client->daemonToggles.empty());
  // One "list" for each row and no claim: asking must not take the slot from its holder.
  EXPECT_EQ(site->calls, std::vector<std::string>(cases.size(), "list"));
  EXPECT_EQ(GatewayHolderPrompt({gateway, "Office", "Desk", {}}).message(),
            "Под этим логином шлюз пускает одно устройство, и сейчас подключено «Desk». Если "
            "подключиться здесь, оно отключится. На сколько поставить его на паузу?");
}

TEST_F(GatewaySwitchingTest, NoOtherLiveHolderClaimsAndSwitchesOn) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
  };
  // In each row the site reports no other live holder or cannot be read, and the connection goes
  // ahead. The failing row comes last because its list error is not reset and would affect the
  // rows after it.
  const std::vector<Case> cases{
      {"free", [&] { site->slots.clear(); }},
      {"held by this device",
       [&] {
         holdBy("Ноутбук");
         // Ownership is decided by the device identifier, not by the name, so the holder is given
         // the asker's own "me".
         site->slots[0].holder->device = "me";
       }},
      {"holder not alive", [&] { holdBy("Desk", false); }},
      {"site down",
       [&] { site->listError = GatewaySlotError(GatewaySlotError::Kind::network, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    site->calls.clear();
    client->daemonToggles.clear();
    EXPECT_EQ(switchOn(slots), GatewayEnableOutcome::done());
    // Even after the list failed, the claim is still tried; the calls have to come in this order.
    EXPECT_EQ(site->calls, (std::vector<std::string>{"list", "claim Ноутбук none"}));
    EXPECT_EQ(client->daemonToggles, (std::vector<Toggle>{{gateway, true}}));
  }
}

TEST_F(GatewaySwitchingTest, ChoiceClaimsAndSwitchesOnEvenWhenTheClaimFails) {
  holdBy("Desk");
  // This first round, besides giving the question, lets the coordinator learn the holder's name,
  // which the switch-over check below relies on.
  ASSERT_TRUE(switchOn(slots).ask);
  // The claim fails, yet the callback runs, the daemon gets its toggle and the user gets one
  // notice.
  site->claimError = GatewaySlotError(GatewaySlotError::Kind::server, "boom");
  bool finished = false;
  GatewaySwitching::connectGateway(client, slots, gateway, GatewayPauseChoice::manual,
                                   [&] { finished = true; });
  queue.runUntilIdle();
  EXPECT_TRUE(finished);
  EXPECT_EQ(site->calls.back(), "claim Ноутбук manual");
  EXPECT_TRUE(slots->switchingOver(gateway)) << "with the remembered name";
  EXPECT_EQ(client->daemonToggles, (std::vector<Toggle>{{gateway, true}}));
  EXPECT_EQ(client->notices.size(), 1u);
}

TEST_F(GatewaySwitchingTest, OffGoesToTheDaemonFirstThenGivesTheSlotBack) {
  // The ticket is stored before a new coordinator is made, so that it starts out already holding
  // the slot. The fixture's own coordinator was made over an empty store.
  store->tickets[gateway] = {GatewaySlotID::make(gateway), "held"};
  slots = GatewaySlotsCoordinator::make(
      queue, site, store, true, [] { return std::string("Ноутбук"); }, queue.wallClock());
  // The release fails at the site, which must not keep the switch-off from finishing.
  site->holdErrors.emplace(GatewaySlotOp::release,
                           GatewaySlotError(GatewaySlotError::Kind::network, "down"));
  bool finished = false;
  GatewaySwitching::setConnectionEnabled(client, slots, gateway, false,
                                         [&](GatewayEnableOutcome outcome) {
                                           EXPECT_TRUE(outcome.isDone());
                                           finished = true;
                                         });
  // Checked before the queue runs: the daemon already has its toggle, while the site's call is
  // still to come.
  EXPECT_EQ(client->daemonToggles, (std::vector<Toggle>{{gateway, false}}));
  EXPECT_TRUE(store->tickets.empty()) << "the ticket is gone before the site answers";
  queue.runUntilIdle();
  EXPECT_TRUE(finished);
  // The recorded call names the operation and the token from the stored ticket.
  EXPECT_EQ(site->calls, std::vector<std::string>{"release held"});
}

// Two agents of one account with the same one-device profile, against the
// fake site over loopback.
TEST(GatewaySwitchingOnTheFakeSite, SecondDeviceAsksThenTakesOver) {
  LanguageScope russian(AppLanguage::ru);
  auto keyA = std::make_shared<testlab::TestDeviceKey>();
  auto keyB = std::make_shared<testlab::TestDeviceKey>();
  testlab::FakeSite site({keyA->publicKey(), keyB->publicKey()});
  VirtualWorkQueue queue;
  InternalProfile office;
  office.id = UUID::random();
  office.name = "Office";
  office.singleDevice = true;

  // Each agent has its own client and ticket store, like two separate devices. They share just the
  // queue, the site and the profile.
  struct Agent {
    std::shared_ptr<RecordingSlotsClient> client = std::make_shared<RecordingSlotsClient>();
    std::shared_ptr<MemoryTicketStore> store = std::make_shared<MemoryTicketStore>();
    std::shared_ptr<GatewaySlotsCoordinator> slots;
  };
  const auto agent = [&](std::shared_ptr<testlab::TestDeviceKey> key, const std::string& name) {
    Agent result;
    result.client->config.profiles = {office};
    // The identifier and the name are captured by value below, because the transport and the
    // coordinator live on after this helper returns.
    const auto id = deviceIdentifier(*key);
    auto transport = std::make_shared<GatewaySlotsHTTP>(
        site.address(), key, [id] { return id; }, "Pelorin/test (linux)", nullptr,
        [] { return now(); });
    result.slots = GatewaySlotsCoordinator::make(
        queue, transport, result.store, true, [name] { return name; }, queue.wallClock());
    result.slots->setClient(result.client);
    return result;
  };
  // Both agents use the same profile identifier, so their claims meet in one slot on the site.
  Agent a = agent(keyA, "Ноутбук Анны");
  Agent b = agent(keyB, "Рабочий стол");

  std::optional<GatewayEnableOutcome> outcome;
  GatewaySwitching::setConnectionEnabled(a.client, a.slots, office.id, true,
                                         [&](GatewayEnableOutcome result) { outcome = result; });
  queue.runUntilIdle();
  ASSERT_TRUE(outcome && outcome->isDone());
  EXPECT_EQ(a.store->tickets.size(), 1u) << "A holds the slot";
  EXPECT_EQ(a.client->daemonToggles, (std::vector<Toggle>{{office.id, true}}));

  // Cleared so that the first agent's result cannot pass for the second's.
  outcome.reset();
  GatewaySwitching::setConnectionEnabled(b.client, b.slots, office.id, true,
                                         [&](GatewayEnableOutcome result) { outcome = result; });
  queue.runUntilIdle();
  ASSERT_TRUE(outcome && outcome->ask);
  EXPECT_EQ(outcome->ask->title(), "Шлюз «Office» занят");
  EXPECT_EQ(outcome->ask->holderName, "Ноутбук Анны");
  EXPECT_TRUE(b.client->daemonToggles.empty()) << "B's daemon gets nothing";

  // Plays the user's answer to the question: the second agent claims with a ten-minute pause, and
  // then its daemon is switched on.
  GatewaySwitching::connectGateway(b.client, b.slots, office.id, GatewayPauseChoice::tenMinutes,
                                   [] {});
  queue.runUntilIdle();
  EXPECT_EQ(b.client->daemonToggles, (std::vector<Toggle>{{office.id, true}}));
  EXPECT_EQ(b.store->tickets.size(), 1u);
  EXPECT_TRUE(b.slots->switchingOver(office.id));

  // The first agent is not told directly. Its daemon's snapshot shows a session that was kicked
  // and is reconnecting, which makes its coordinator ask the site and find the new holder.
  SessionSnapshot kicked;
  kicked.id = office.id;
  kicked.enabled = true;
  kicked.status = ConnectionStatus::reconnecting;
  kicked.kickedAt = queue.wallNow();
  EngineSnapshot snapshot;
  snapshot.sessions = {kicked};
  a.slots->update(snapshot, a.client->config);
  queue.runUntilIdle();
  ASSERT_EQ(a.client->pauses.size(), 1u);
  ASSERT_TRUE(a.client->pauses[0].pause);
  EXPECT_EQ(a.client->pauses[0].pause->holder, "Рабочий стол");
  ASSERT_TRUE(a.client->pauses[0].pause->until);
  // Ten minutes are 600 seconds; a tolerance of 3 covers the time between the claim and this
  // reading.
  EXPECT_NEAR(
      secondsSince1970(*a.client->pauses[0].pause->until) - secondsSince1970(queue.wallNow()), 600,
      3);

  // Hold requests are left out because they carry a token instead of a signature.
  for (const JSONValue& entry : site.log()) {
    if (entry["path"] != "/api/v1/slots/hold") {
      EXPECT_TRUE(entry["verified"].get<bool>());
    }
  }
}

TEST(GatewaySwitchingOnTheFakeSite, SiteDownSwitchesOnWithOneNotice) {
  LanguageScope russian(AppLanguage::ru);
  VirtualWorkQueue queue;
  auto key = std::make_shared<testlab::TestDeviceKey>();
  const auto id = deviceIdentifier(*key);
  auto client = std::make_shared<RecordingSlotsClient>();
  InternalProfile office;
  office.id = UUID::random();
  office.singleDevice = true;
  client->config.profiles = {office};
  // The transport points at a loopback port where no answer is expected, so both the list and the
  // claim fail with a network error.
  auto slots = GatewaySlotsCoordinator::make(
      queue,
      std::make_shared<GatewaySlotsHTTP>(
          "http://127.0.0.1:9", key, [id] { return id; }, "test", nullptr, [] { return now(); }),
      std::make_shared<MemoryTicketStore>(), true, [] { return std::string("me"); },
      queue.wallClock());
  slots->setClient(client);
  // Two rounds, because the point is the repetition: the daemon is switched on each time, but the
  // same failure is reported to the user just once.
  for (int round = 0; round < 2; ++round) {
    std::optional<GatewayEnableOutcome> outcome;
    GatewaySwitching::setConnectionEnabled(client, slots, office.id, true,
                                           [&](GatewayEnableOutcome result) { outcome = result; });
    queue.runUntilIdle();
    EXPECT_TRUE(outcome && outcome->isDone());
  }
  EXPECT_EQ(client->daemonToggles.size(), 2u);
  ASSERT_EQ(client->notices.size(), 1u) << client->notices[1].second;
  // Only the beginning is compared, as the network error's own text follows the colon and may vary
  // between systems.
  EXPECT_TRUE(client->notices[0].second.starts_with(
      "Сайт Пелорина не ответил, шлюз подключается без договорённости с другими устройствами: "))
      << client->notices[0].second;
}

}  // namespace
}  // namespace pelorin::gateway_switching_test
