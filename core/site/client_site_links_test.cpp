/*
 * Runs the real daemon client and slot coordinator together over fakes for the transport, the
 * stores and the site. The fixture links the two, and a test changes the scripted session or site
 * state, calls `refresh` and looks at what came out on the other side. All work goes through one
 * virtual queue, so nothing has happened until that queue is drained. Time comes from the same
 * queue, which keeps the results repeatable.
 */
#include "core/site/client_site_links.h"

#include <gtest/gtest.h>

#include "core/dispatch/virtual_work_queue.h"
#include "core/site/gateway_switching.h"
#include "core/text/language_scope.h"
#include "core/validation/direct_entry_check.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/site/slot_fakes.h"

namespace pelorin::client_site_links_test {
namespace {

using testlab::MemoryConfigurationStore;
using testlab::MemoryTicketStore;
using testlab::MemoryVault;
using testlab::ScriptedSlots;
using testlab::ScriptedTransport;

// The daemon client over a scripted service that runs one one-device
// gateway session, with the site services linked to it.
class ClientSiteLinks : public ::testing::Test {
 protected:
  ClientSiteLinks() {
    InternalProfile office;
    office.id = gateway;
    office.name = "Office";
    office.singleDevice = true;
    PelorinConfiguration configuration;
    configuration.profiles = {office};
    store = std::make_shared<MemoryConfigurationStore>(ConfigurationLoad::loaded(configuration));
    // The answer function reads `session` and `refusePause` through `this` on each request, so a
    // test can change them after construction and the next refresh sees the new values.
    transport->setAnswer(
        [this](const HelperRequest& request) -> std::optional<HelperTransportResult> {
          if (request.as<HelperRequest::Hello>())
            return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", 3, "none"}}};
          if (request.as<HelperRequest::Snapshot>()) {
            EngineSnapshot snapshot;
            snapshot.sessions = {session};
            return HelperResponse{HelperResponse::Snapshot{snapshot}};
          }
          if (request.as<HelperRequest::Pause>() && refusePause)
            return HelperResponse::failure("Подключение не найдено");
          // Requests without an answer of their own above succeed, including pauses while
          // `refusePause` is off.
          return HelperResponse::ok();
        });
    client = PelorinClient::make(
        queue, PelorinClient::Parts{transport, std::make_shared<MemoryVault>(), store, nullptr,
                                    [] { return "pc"; }, queue.wallClock()});
    slots = GatewaySlotsCoordinator::make(
        queue, site, std::make_shared<MemoryTicketStore>(), true,
        [] { return std::string("Ноутбук"); }, queue.wallClock());
    ClientGatewaySlots::attach(client, slots);
    session.id = gateway;
    session.enabled = true;
    session.status = ConnectionStatus::connected;
  }
  ~ClientSiteLinks() override {
    // Dropping the client before draining the queue lets leftover work run while the session, the
    // store and the other members still exist.
    client.reset();
    queue.runUntilIdle();
  }

  void refresh() {
    client->refresh();
    queue.runUntilIdle();
  }

  VirtualWorkQueue queue;
  UUID gateway = UUID::random();
  SessionSnapshot session;
  // Makes the scripted service answer pauses with a failure text; other requests are not affected.
  bool refusePause = false;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<MemoryConfigurationStore> store;
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<ScriptedSlots> site = std::make_shared<ScriptedSlots>();
  std::shared_ptr<GatewaySlotsCoordinator> slots;
};

// Covers both directions of the link: a snapshot makes the coordinator act on the site, and the
// coordinator's knowledge then appears in the client's snapshot.
TEST_F(ClientSiteLinks, SnapshotsReachTheCoordinatorAndComeBackDecorated) {
  LanguageScope english(AppLanguage::en);
  refresh();
  // The device name in the claim comes from the name function the fixture gave to the coordinator.
  EXPECT_EQ(site->takeCalls(), (std::vector<std::string>{"list", "claim Ноутбук none"}))
      << "a connected session without a ticket takes the free slot";

  site->slots = {GatewaySlotState{GatewaySlotID::make(gateway),
                                  "me",
                                  GatewaySlotState::Holder{"desk", "Desk", {}, {}, true},
                                  {}}};
  // The answer itself is not used; the call lets the coordinator ask who holds the slot before the
  // claim is made.
  slots->otherHolder(gateway, [](auto) {});
  queue.runUntilIdle();
  slots->claim(gateway, GatewayPauseChoice::tenMinutes, [] {});
  queue.runUntilIdle();
  session.status = ConnectionStatus::connecting;
  refresh();
  ASSERT_TRUE(client->snapshot());
  // The scripted service never fills in `detail`, so this text cannot have come from the service.
  // The language scope at the top of the test fixes its wording.
  EXPECT_EQ(client->snapshot()->sessions.at(0).detail, "The gateway is switching over from “Desk”");
}

TEST_F(ClientSiteLinks, PauseRequestsGoToTheServiceAndRefusalsBecomeNotices) {
  refresh();
  site->heldState = GatewaySlotState{GatewaySlotID::make(gateway),
                                     "me",
                                     GatewaySlotState::Holder{"desk", "Desk", {}, {}, true},
                                     {}};
  site->takeCalls();
  refusePause = true;
  session.status = ConnectionStatus::reconnecting;
  // The kick is stamped with the virtual clock, the same one the client and the coordinator were
  // given, so it counts as happening now.
  session.kickedAt = queue.wallNow();
  // Forgets the requests of the first refresh, so the count below covers only what followed the
  // kick.
  transport->clear();
  refresh();
  std::vector<HelperRequest> pauses;
  for (const HelperRequest& request : transport->requests())
    if (request.as<HelperRequest::Pause>()) pauses.push_back(request);
  // Exactly one request shows that the refusal did not set off another pause within the same
  // refresh.
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].as<HelperRequest::Pause>()->pause->holder, "Desk");
  ASSERT_FALSE(client->notices().empty());
  // The service's failure text travels through the callback of `sendPause` back to the coordinator
  // and returns unchanged as an error notice.
  EXPECT_EQ(client->notices().back().text, "Подключение не найдено");
  EXPECT_EQ(client->notices().back().kind, ClientNotice::Kind::error);
}

TEST_F(ClientSiteLinks, SwitchingAsksWithoutTouchingTheService) {
  LanguageScope russian(AppLanguage::ru);
  refresh();
  site->slots = {GatewaySlotState{GatewaySlotID::make(gateway),
                                  "me",
                                  GatewaySlotState::Holder{"desk", "Desk", {}, {}, true},
                                  {}}};
  transport->clear();
  // This is a second link beside the one the coordinator got. Links hold nothing but the weak
  // pointer, so both see the same client.
  auto link = std::make_shared<ClientGatewaySlots>(client);
  std::optional<GatewayEnableOutcome> outcome;
  GatewaySwitching::setConnectionEnabled(link, slots, gateway, true,
                                         [&](GatewayEnableOutcome result) { outcome = result; });
  queue.runUntilIdle();
  // Another device holds the slot, so switching on must end in a question and not in a connection.
  // The two checks after the title make sure that no request was sent and no toggle was left
  // pending.
  ASSERT_TRUE(outcome && outcome->ask);
  EXPECT_EQ(outcome->ask->title(), "Шлюз «Office» занят");
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_TRUE(client->pendingToggles().empty());

  // Connecting with a chosen pause stands for the answered question, and only now may the service
  // be told to enable the session.
  GatewaySwitching::connectGateway(link, slots, gateway, GatewayPauseChoice::oneHour, [] {});
  queue.runUntilIdle();
  // One matching request is enough; its place among the others and their number are not checked.
  bool switched = false;
  for (const HelperRequest& request : transport->requests())
    if (const auto* setEnabled = request.as<HelperRequest::SetEnabled>())
      switched = switched || (setEnabled->id == gateway && setEnabled->enabled);
  EXPECT_TRUE(switched);
}

TEST_F(ClientSiteLinks, DirectSetEditsSaveOnlyWhatChanged) {
  LanguageScope russian(AppLanguage::ru);
  ClientDirectSets sets(client);
  const int before = store->saves();
  std::optional<ClientDirectSets::OwnSetSave> outcome;
  const auto keep = [&](ClientDirectSets::OwnSetSave got) { outcome = std::move(got); };
  sets.saveOwnSet({UUID::random(), "Офис", true, {{"192.0.2.0/24", ""}, {"300.1.1.1", ""}}}, keep);
  queue.runUntilIdle();
  ASSERT_TRUE(outcome);
  // The expected message is taken from the entry check itself, so a change of wording does not
  // break this test.
  EXPECT_EQ(outcome->refused, DirectEntryCheck::check("300.1.1.1").problem()->message);
  EXPECT_EQ(outcome->failed, std::nullopt);
  EXPECT_EQ(store->saves(), before);

  const UUID id = UUID::random();
  outcome.reset();
  sets.saveOwnSet({id, " Офис ", true, {{"192.0.2.0/24", ""}}}, keep);
  queue.runUntilIdle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->refused, std::nullopt);
  EXPECT_EQ(outcome->failed, std::nullopt);
  EXPECT_EQ(store->saves(), before + 1);
  // The only set stored is the second one, so the refused set left nothing behind. Its name was
  // given with spaces around it and is stored without them.
  ASSERT_EQ(client->configuration().direct.ownSets.size(), 1u);
  EXPECT_EQ(client->configuration().direct.ownSets[0].name, "Офис");

  // Neither edit changes anything: the first names an unknown id, and the second enables a set
  // that was saved as enabled.
  sets.deleteOwnSet(UUID::random(), [] {});
  sets.setOwnSetEnabled(id, true, [] {});
  queue.runUntilIdle();
  EXPECT_EQ(store->saves(), before + 1) << "nothing changed, nothing written";
  sets.setCatalogSetEnabled("banks", true, [] {});
  // No catalogue was ever stored here, so resetting it changes nothing. Of these two edits only
  // the first writes, which takes the count from `before + 1` to `before + 2`.
  sets.saveDirectSettings([](DirectSettings& direct) { direct.catalog.reset(); }, [] {});
  queue.runUntilIdle();
  EXPECT_EQ(store->saves(), before + 2);
  EXPECT_EQ(sets.directSettings().enabledCatalogSets, std::vector<std::string>{"banks"});

  // A store that cannot write: the save's own failure, and nothing changed.
  const DirectSettings kept = sets.directSettings();
  store->failSave("Нет места на диске");
  outcome.reset();
  sets.saveOwnSet({UUID::random(), "Дом", true, {{"198.51.100.0/24", ""}}}, keep);
  queue.runUntilIdle();
  // Lifted only after the queue has drained, so the failure covers the save whenever it runs
  // within that work.
  store->failSave(std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->refused, std::nullopt);
  ASSERT_TRUE(outcome->failed);
  // Looks for the store's text inside the message, which leaves room for words added around it.
  EXPECT_NE(outcome->failed->find("Нет места на диске"), std::string::npos) << *outcome->failed;
  // Compared with a copy taken before the attempt: a failed write must not leave the new set in
  // the client's memory either.
  EXPECT_EQ(sets.directSettings(), kept);
}

// The edit touches only the direct sets, yet the stored period must be 5 and not the 2 asked for
// earlier. Bringing values into range is thus not the job of the edit function, and it must not
// cost the edit its own change.
TEST_F(ClientSiteLinks, AnEditBringsTheWatchdogPeriodsIntoRange) {
  client->updateConfiguration(
      [](PelorinConfiguration& configuration) { configuration.watchdog.periodSeconds = 2; });
  queue.runUntilIdle();
  ClientDirectSets sets(client);
  sets.setCatalogSetEnabled("banks", true, [] {});
  queue.runUntilIdle();
  ASSERT_TRUE(store->saved());
  EXPECT_EQ(store->saved()->watchdog.periodSeconds, 5);
  EXPECT_EQ(store->saved()->direct.enabledCatalogSets, std::vector<std::string>{"banks"});
}

}  // namespace
}  // namespace pelorin::client_site_links_test
