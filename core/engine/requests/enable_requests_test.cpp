// The switches over the fakes: one connection on or off, all off, and the
// preparation for an uninstall.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/json_text.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"
#include "testlab/test_files.h"

namespace pelorin::enable_requests_test {
namespace {

using testlab::readWholeFile;
using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

struct EnableRequests : testlab::EngineScenario {
  void SetUp() override {
    bootstrap();
    install();
  }
  JSONValue stateJSON() { return parseJSON(readWholeFile(stateFile("state.json"))); }
};

TEST_F(EnableRequests, AnIdOfNoConnectionFailsAndChangesNothing) {
  const UUID nowhere = *UUID::parse("99999999-9999-4999-8999-999999999999");
  const std::string stateBefore = readWholeFile(stateFile("state.json"));
  const std::size_t recordsBefore = records().size();
  for (bool on : {true, false}) {
    EXPECT_EQ(setEnabled(nowhere, on), HelperResponse::failure("Подключение не найдено"));
  }
  EXPECT_TRUE(enabled().empty());
  EXPECT_EQ(readWholeFile(stateFile("state.json")), stateBefore);
  EXPECT_EQ(records().size(), recordsBefore);
}

TEST_F(EnableRequests, TurningOnLogsStartsAndPublishesAndASecondTimeDoesNothing) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  std::vector<WatchdogRecord> on = records("Включение");
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].result, "включено вручную: «Офис»");
  EXPECT_EQ(on[0].action, "запуск");
  EXPECT_EQ(on[0].profileID, C::office);
  EXPECT_EQ(phase(C::office), SessionPhase::starting);
  EXPECT_EQ(stateJSON()["enabled"], JSONValue::array({C::office.text()}));
  const EngineSnapshot published = engine->publishedSnapshot();
  const SessionSnapshot* shown = published.session(C::office);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->enabled);
  EXPECT_EQ(shown->status, ConnectionStatus::connecting);

  const std::int64_t running = *generation(C::office);
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  EXPECT_EQ(records("Включение").size(), 1u);
  EXPECT_EQ(generation(C::office), running);

  // A session that failed comes back through the switch.
  onQueue([](TunnelEngine& e) {
    // A refused sign-in halts the session: it waits idle with its cause.
    testlab::reachPhase(Access::internals(e).at(C::office), SessionPhase::idle,
                        ConnectionStatus::authFailed);
    return 0;
  });
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  EXPECT_EQ(records("Включение").size(), 2u);
  EXPECT_EQ(status(C::office), ConnectionStatus::connecting);
}

// The exit's block is the first thing an enable of it does: nothing is
// read, saved, logged or started before it, so nothing leaves past the exit
// while the start finds its way. IPv6's own halves of it go once the start
// has switched IPv6 off; an internal connection and a switch-off put no
// block in.
TEST_F(EnableRequests, AnExitSwitchedOnIsBlockedBeforeAnythingElseIsDoneForIt) {
  lab.network->setPhysical(homeNetwork());
  struct Before {
    int tableReads = -1;
    int networkReadings = -1;
    int tunnels = -1;
    std::size_t switchRecords = 0;
    std::string state;
  };
  std::optional<Before> before;
  const auto now = [&] {
    return Before{lab.routes->calls().tableReads, lab.network->calls(), lab.wireGuard->starts(),
                  records("Включение").size(), readWholeFile(stateFile("state.json"))};
  };
  const Before idle = now();
  lab.routes->onImmediateBlock([&] {
    if (!before) before = now();
  });
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->tableReads, idle.tableReads);
  EXPECT_EQ(before->networkReadings, idle.networkReadings);
  EXPECT_EQ(before->tunnels, idle.tunnels);
  EXPECT_EQ(before->switchRecords, idle.switchRecords);
  EXPECT_EQ(before->state, idle.state);
  EXPECT_GT(lab.wireGuard->starts(), idle.tunnels);
  EXPECT_FALSE(lab.routes->ipv6Blocked());

  const int blocks = lab.routes->calls().immediateBlocks;
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitNL, false), HelperResponse::ok());
  EXPECT_EQ(lab.routes->calls().immediateBlocks, blocks);
}

// A start holds the queue while it reads the network and starts the tunnel:
// the snapshot shows the connection connecting before it.
TEST_F(EnableRequests, ASwitchedOnConnectionIsShownConnectingBeforeItsStart) {
  lab.network->setPhysical(homeNetwork());
  std::optional<SessionSnapshot> shownAtStart;
  lab.wireGuard->setOnStart([&] {
    const EngineSnapshot published = engine->publishedSnapshot();
    const SessionSnapshot* shown = published.session(C::exitNL);
    if (!shownAtStart && shown) shownAtStart = *shown;
  });
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  ASSERT_TRUE(shownAtStart);
  EXPECT_TRUE(shownAtStart->enabled);
  EXPECT_EQ(shownAtStart->status, ConnectionStatus::connecting);
}

TEST_F(EnableRequests, TurningOnDuringAPauseClearsItAndSaysSo) {
  onQueue([](TunnelEngine& e) {
    GatewayPause pause;
    pause.manual = true;
    Access::enabledIDs(e).insert(C::office);
    Access::gatewayPauses(e)[C::office] = pause;
    return 0;
  });
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  EXPECT_EQ(records("Включение").at(0).result, "подключено вручную во время паузы: «Офис»");
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::gatewayPauses(e).empty(); }));
  EXPECT_EQ(phase(C::office), SessionPhase::starting);
}

TEST_F(EnableRequests, AnotherExitReplacesTheRunningOne) {
  // Without a physical network no tunnel starts: the sessions wait for their retry.
  lab.network->setPhysical(std::nullopt);
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitDE, true), HelperResponse::ok());
  EXPECT_EQ(enabled(), std::set<UUID>{C::exitDE});
  EXPECT_FALSE(phase(C::exitNL));
  // Without a physical network the exit start fails and waits for its retry.
  EXPECT_EQ(phase(C::exitDE), SessionPhase::waitingRetry);
}

TEST_F(EnableRequests, TurningOffLogsEvenWithoutASession) {
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitNL, false), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::branch, false), HelperResponse::ok());
  std::vector<WatchdogRecord> off = records("Выключение");
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(off[0].result, "выключено вручную: «Амстердам»");
  EXPECT_EQ(off[0].action, "остановка");
  EXPECT_EQ(off[1].result, "выключено вручную: «Филиал»");
  EXPECT_FALSE(phase(C::exitNL));
  EXPECT_TRUE(enabled().empty());
}

TEST_F(EnableRequests, DisableAllAndPrepareUninstallLeaveNothingEnabled) {
  for (const char* name : {"disableAll", "prepareUninstall"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
    ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
    HelperRequest all = std::string(name) == "disableAll"
                            ? HelperRequest{HelperRequest::DisableAll{}}
                            : HelperRequest{HelperRequest::PrepareUninstall{}};
    ASSERT_EQ(request(all), HelperResponse::ok());
    EXPECT_TRUE(enabled().empty());
    EXPECT_EQ(stateJSON()["enabled"], JSONValue::array());
    EXPECT_NE(phase(C::office), SessionPhase::starting);
    EXPECT_FALSE(phase(C::exitNL));
    for (const SessionSnapshot& shown : engine->publishedSnapshot().sessions)
      EXPECT_FALSE(shown.enabled);
  }
  // ... and the next start turns nothing on.
  testlab::EngineLab& sameLab = lab;
  auto nextQueue = std::make_shared<VirtualWorkQueue>();
  auto next = sameLab.makeEngine(nextQueue);
  next->start();
  next->waitUntilBootstrapped();
  nextQueue->runSync([&] {
    EXPECT_TRUE(Access::enabledIDs(*next).empty());
    EXPECT_FALSE(next->exitSessions().current());
    EXPECT_TRUE(Access::internals(*next).empty());
  });
}

}  // namespace
}  // namespace pelorin::enable_requests_test
