// The engine's start over the fakes: the previous run undone from its
// ledger, the enabled connections started again, and the rules that decide
// how one connection's session starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/json/json_text.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/test_files.h"

namespace pelorin::tunnel_engine_start_test {
namespace {

using testlab::readWholeFile;
using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

IPv4Network network(const char* text) {
  return *IPv4Network::parse(text);
}

RouteSpec interfaceRoute(const char* destination, const char* interface) {
  return RouteSpec{network(destination), RouteSpec::Target::interface(interface)};
}

struct EngineRecovery : testlab::EngineScenario {
  // A second run of the daemon over the same directories and fakes.
  std::shared_ptr<VirtualWorkQueue> nextQueue = std::make_shared<VirtualWorkQueue>();
  std::shared_ptr<TunnelEngine> next;

  void startNextRun() {
    next = lab.makeEngine(nextQueue, [this] { return nextQueue->wallNow(); });
    next->start();
    next->waitUntilBootstrapped();
  }
  template <typename Work>
  auto onNext(Work work) {
    std::optional<decltype(work(*next))> result;
    nextQueue->runSync([&] { result.emplace(work(*next)); });
    return std::move(*result);
  }
  // What the route pass does for a running exit: its half in the kernel,
  // in the reconciler and in the ledger.
  void installExitHalf(const RouteSpec& half) {
    lab.routes->seed(half);
    onQueue([&](TunnelEngine& e) {
      e.routePass().reconciler().installed.emplace(half, RoutePurpose::exitWide());
      return e.routePass().saveLedger();
    });
  }
};

TEST_F(EngineRecovery, AfterACrashTheExitStartsAgainAndThePreviousRunIsUndone) {
  // Without a physical network no tunnel starts: the sessions wait for their retry.
  lab.network->setPhysical(std::nullopt);
  bootstrap();
  install();
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  const RouteSpec half = interfaceRoute("0.0.0.0/1", "pelorin-wg");
  installExitHalf(half);
  ASSERT_NE(readWholeFile(stateFile("ledger.json")).find("pelorin-wg"), std::string::npos);
  engine.reset();  // the daemon died: nothing was restored

  startNextRun();
  EXPECT_EQ(onNext([](TunnelEngine& e) { return e.exitSessions().current()->id; }), C::exitNL);
  // Without a physical network the exit waits for its retry behind its block.
  EXPECT_EQ(onNext([](TunnelEngine& e) { return e.exitSessions().current()->phase(); }),
            SessionPhase::waitingRetry);
  ASSERT_FALSE(lab.routes->deletions().empty());
  EXPECT_EQ(lab.routes->deletions().front(), half);
  EXPECT_FALSE(lab.routes->routingTable().contains(half));
  std::vector<WatchdogRecord> recovery = records("Восстановление");
  ASSERT_EQ(recovery.size(), 1u);
  // The half and the exit's block of the run before.
  EXPECT_EQ(recovery[0].result, "убраны следы прошлого запуска: маршрутов 3");
  EXPECT_EQ(recovery[0].action, "система как до Пелорина");
  EXPECT_EQ(recovery[0].profileName, "—");
  EXPECT_EQ(readWholeFile(stateFile("ledger.json")).find("pelorin-wg"), std::string::npos);
  // The start record follows the recovery, and the first snapshot shows the exit.
  std::vector<WatchdogRecord> started = records("Служба");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].result, "запущен, версия 1.2.3");
  EXPECT_EQ(started[1].action, "физической сети нет");
  const EngineSnapshot published = next->publishedSnapshot();
  const SessionSnapshot* exit = published.session(C::exitNL);
  ASSERT_NE(exit, nullptr);
  EXPECT_TRUE(exit->enabled);
  EXPECT_EQ(exit->status, ConnectionStatus::connecting);
}

TEST_F(EngineRecovery, AfterACrashWithTheTunnelUpItsHalvesAndTheBlocksBehindThemAreUndone) {
  lab.network->setPhysical(std::nullopt);
  bootstrap();
  install();
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  const RouteSpec lowerBlock{network("0.0.0.0/1"), RouteSpec::Target::reject()};
  const RouteSpec upperBlock{network("128.0.0.0/1"), RouteSpec::Target::reject()};
  const RouteSpec lowerHalf = interfaceRoute("0.0.0.0/1", "pelorin-wg");
  const RouteSpec upperHalf = interfaceRoute("128.0.0.0/1", "pelorin-wg");
  installExitHalf(lowerHalf);
  installExitHalf(upperHalf);
  // The ledger holds both routes of each half: the tunnel's and the block
  // behind it.
  const std::vector<RouteSpec> recorded =
      Ledger::decode(readWholeFile(stateFile("ledger.json"))).routes;
  EXPECT_THAT(recorded,
              ::testing::UnorderedElementsAre(lowerBlock, upperBlock, lowerHalf, upperHalf));
  engine.reset();  // the daemon died: nothing was restored

  startNextRun();
  EXPECT_THAT(lab.routes->deletions(),
              ::testing::UnorderedElementsAre(lowerBlock, upperBlock, lowerHalf, upperHalf));
  std::vector<WatchdogRecord> recovery = records("Восстановление");
  ASSERT_EQ(recovery.size(), 1u);
  EXPECT_EQ(recovery[0].result, "убраны следы прошлого запуска: маршрутов 4");
  // The exit waits for its retry behind blocks of the new run.
  const RoutingTable table = lab.routes->routingTable();
  EXPECT_TRUE(table.contains(lowerBlock));
  EXPECT_TRUE(table.contains(upperBlock));
  EXPECT_FALSE(table.contains(lowerHalf));
  EXPECT_FALSE(table.contains(upperHalf));
}

TEST_F(EngineRecovery, AStopRestoresTheSystemAndKeepsTheEnabledConnections) {
  // Without a physical network no tunnel starts: the sessions wait for their retry.
  lab.network->setPhysical(std::nullopt);
  bootstrap();
  install();
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  const RouteSpec half = interfaceRoute("128.0.0.0/1", "pelorin-wg");
  installExitHalf(half);
  int completions = 0;
  engine->shutdown([&] { ++completions; });
  queue->runUntilIdle();
  ASSERT_EQ(completions, 1);
  EXPECT_FALSE(lab.routes->routingTable().contains(half));
  std::vector<WatchdogRecord> routes = records("Маршруты");
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].result, "сняты маршруты Пелорина: 3");
  EXPECT_FALSE(onQueue([](TunnelEngine& e) { return (e.exitSessions().current() != nullptr); }));
  EXPECT_EQ(enabled(), (std::set<UUID>{C::office, C::exitNL}));

  lab.network->setPhysical(homeNetwork());
  startNextRun();
  EXPECT_EQ(onNext([](TunnelEngine& e) { return Access::enabledIDs(e); }),
            (std::set<UUID>{C::office, C::exitNL}));
  // Both start again on the network that is back.
  EXPECT_EQ(onNext([](TunnelEngine& e) { return e.exitSessions().current()->phase(); }),
            SessionPhase::running);
  EXPECT_EQ(onNext([](TunnelEngine& e) { return Access::internals(e).at(C::office).phase(); }),
            SessionPhase::starting);
  // Nothing was left behind, so the start has nothing to undo.
  EXPECT_TRUE(records("Восстановление").empty());
}

TEST_F(EngineRecovery, OnlyRecordedRoutesTheKernelStillHasAsRecordedAreDeleted) {
  auto kernel = [](const char* destination, KernelRoute::Kind kind, const char* interface,
                   std::optional<IPv4Address> nextHop, bool scoped) {
    KernelRoute route;
    route.destination = network(destination);
    route.kind = kind;
    route.interface = interface;
    route.nextHop = nextHop;
    route.isScoped = scoped;
    return route;
  };
  const IPv4Address router = *IPv4Address::parse("192.0.2.1");
  const RouteSpec own = interfaceRoute("10.10.0.0/16", "ppp0");
  const RouteSpec scopedTwin = interfaceRoute("10.20.0.0/16", "ppp0");
  const RouteSpec otherInterface = interfaceRoute("10.30.0.0/16", "ppp0");
  const RouteSpec viaRouter{network("198.51.100.7/32"), RouteSpec::Target::gateway(router)};
  const RouteSpec block{network("0.0.0.0/1"), RouteSpec::Target::reject()};
  const RouteSpec gone = interfaceRoute("10.40.0.0/16", "ppp0");
  lab.routes->seed(own);
  lab.routes->seed(kernel("10.20.0.0/16", KernelRoute::Kind::link, "ppp0", std::nullopt, true));
  lab.routes->seed(kernel("10.30.0.0/16", KernelRoute::Kind::link, "ppp1", std::nullopt, false));
  lab.routes->seed(kernel("198.51.100.7/32", KernelRoute::Kind::gateway, "eth0", router, false));
  lab.routes->seed(kernel("0.0.0.0/1", KernelRoute::Kind::reject, "", std::nullopt, false));

  Ledger previous;
  previous.routes = {own, scopedTwin, otherInterface, viaRouter, block, gone};
  testlab::writeWholeFile(stateFile("ledger.json"), previous.encode());
  bootstrap();

  EXPECT_THAT(lab.routes->deletions(), ::testing::UnorderedElementsAre(own, viaRouter, block));
  std::vector<WatchdogRecord> recovery = records("Восстановление");
  ASSERT_EQ(recovery.size(), 1u);
  EXPECT_EQ(recovery[0].result, "убраны следы прошлого запуска: маршрутов 6");
}

TEST_F(EngineRecovery, ARouteThatCouldNotBeDeletedStaysForTheNextReconciliation) {
  const RouteSpec stuck = interfaceRoute("10.10.0.0/16", "ppp0");
  lab.routes->seed(stuck);
  lab.routes->failDelete(stuck, RouteOperationResult::failed("busy"));
  Ledger previous;
  previous.routes = {stuck};
  testlab::writeWholeFile(stateFile("ledger.json"), previous.encode());
  bootstrap();
  EXPECT_TRUE(onQueue(
      [&](TunnelEngine& e) { return e.routePass().reconciler().undeleted.contains(stuck); }));
  EXPECT_EQ(Ledger::decode(readWholeFile(stateFile("ledger.json"))).routes,
            std::vector<RouteSpec>{stuck});
}

// While the route manager keeps the previous run's protection, its blocks
// and the exit's settings stay until the first reconciliation, which the
// start runs once its sessions are started.
TEST_F(EngineRecovery, AKeptProtectionHoldsBlocksAndSettingsUntilTheStartReleasesIt) {
  const RouteSpec block{network("0.0.0.0/1"), RouteSpec::Target::reject()};
  lab.routes->seed(block);
  lab.routes->keepProtection({"снята блокировка 0.0.0.0/1"});
  Ledger previous;
  previous.routes = {block};
  previous.dnsBackup["Проводное"] = {};
  testlab::writeWholeFile(stateFile("ledger.json"), previous.encode());
  bootstrap();

  EXPECT_TRUE(lab.routes->deletions().empty());
  std::vector<WatchdogRecord> recovery = records("Восстановление");
  ASSERT_EQ(recovery.size(), 3u);
  // The half and the exit's block of the run before.
  EXPECT_EQ(recovery[0].result, "убраны следы прошлого запуска: маршрутов 1");
  EXPECT_EQ(recovery[0].action, "блокировки и настройки выхода держатся до первой сверки");
  EXPECT_EQ(recovery[1].result, "снята блокировка 0.0.0.0/1");
  EXPECT_EQ(recovery[1].action, "защита прошлого запуска больше не нужна");
  EXPECT_EQ(recovery[2].result, "DNS службы «Проводное» возвращён: от DHCP");
  EXPECT_EQ(recovery[2].action, "выход не включён: система как до Пелорина");
  EXPECT_EQ(lab.routes->leftoverRemovals().size(), 1u);
  EXPECT_TRUE(Ledger::decode(readWholeFile(stateFile("ledger.json"))).dnsBackup.empty());
}

TEST_F(EngineRecovery, ProcessesOfThePreviousRunAreStoppedOnlyWhileTheyAreItsOwn) {
  lab.commands->answer(CommandResult{0, "openfortivpn\n", ""});  // ps of 4242
  lab.commands->answer(CommandResult{});                         // kill -TERM 4242
  lab.commands->answer(CommandResult{1, "", ""});                // 4242 gone after SIGTERM
  lab.commands->answer(CommandResult{0, "bash\n", ""});          // ps of 4343: another program
  Ledger previous;
  previous.processes = {4242, 4343};
  testlab::writeWholeFile(stateFile("ledger.json"), previous.encode());
  bootstrap();
  std::vector<std::vector<std::string>> commands;
  for (const auto& call : lab.commands->calls()) {
    std::vector<std::string> line{call.executable};
    line.insert(line.end(), call.arguments.begin(), call.arguments.end());
    commands.push_back(line);
  }
  EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{
                          {"/bin/ps", "-p", "4242", "-o", "comm="},
                          {"/bin/kill", "-TERM", "4242"},
                          {"/bin/ps", "-p", "4242", "-o", "comm="},
                          {"/bin/ps", "-p", "4343", "-o", "comm="},
                      }));
  EXPECT_TRUE(Ledger::decode(readWholeFile(stateFile("ledger.json"))).processes.empty());
  EXPECT_EQ(records("Восстановление").at(0).result, "убраны следы прошлого запуска: маршрутов 0");
}

// A cleanup reports only what has gone: a leftover that outlives SIGTERM
// and SIGKILL is named, stays in the ledger for the next recovery, and the
// record says so.
TEST(EngineCleanup, NamesALeftoverThatCouldNotBeEnded) {
  LanguageScope language(AppLanguage::ru);
  testlab::EngineLab lab;
  lab.files->createDirectory(lab.paths.supportDirectory, 0700);
  lab.files->createDirectory(lab.paths.logDirectory, 0750);
  Ledger previous;
  previous.processes = {4242, 4343, 4444};
  testlab::writeWholeFile(lab.stateFile("ledger.json"), previous.encode());
  auto inspector =
      std::make_shared<testlab::ScriptedProcessInspector>(std::map<std::int32_t, LeftoverEnding>{
          {4242, {LeftoverEnding::Outcome::ended, "openfortivpn"}},
          {4343, {LeftoverEnding::Outcome::stillRunning, "openfortivpn"}}});
  EngineEnvironment::Members members = lab.members();
  members.processInspector = inspector;
  auto queue = std::make_shared<VirtualWorkQueue>();
  auto engine =
      TunnelEngine::make(EngineEnvironment::make(std::move(members)), lab.logs, "1.2.3", queue);
  bool done = false;
  engine->cleanup([&] { done = true; });
  queue->runUntilIdle();
  ASSERT_TRUE(done);
  // A ledger of an earlier build names ids alone: each may run any of the
  // engine's programs, started whenever.
  const std::vector<std::string> programs{"openfortivpn", "wireguard-go"};
  EXPECT_EQ(inspector->asked(), (std::vector<testlab::ScriptedProcessInspector::Asked>{
                                    {4242, programs, std::nullopt},
                                    {4343, programs, std::nullopt},
                                    {4444, programs, std::nullopt}}));
  EXPECT_EQ(
      engine->leftoversStillRunning(),
      (std::vector<std::string>{"процесс openfortivpn прошлого запуска не завершился (pid 4343)"}));
  EXPECT_EQ(Ledger::decode(readWholeFile(lab.stateFile("ledger.json"))).processes,
            (std::vector<std::int32_t>{4343}));
  bool named = false;
  std::ifstream log(lab.paths.logDirectory + "/watchdog.log");
  for (std::string line; std::getline(log, line);) {
    const std::optional<WatchdogRecord> record = WatchdogRecord::parse(line);
    if (record &&
        record->result == "процесс openfortivpn прошлого запуска не завершился (pid 4343)") {
      named = true;
      EXPECT_EQ(record->check, "Восстановление");
      EXPECT_EQ(record->action, "остался после SIGTERM и SIGKILL");
    }
  }
  EXPECT_TRUE(named);
}

TEST_F(EngineRecovery, AnEmptyLedgerWritesNoRecordAndNoFile) {
  bootstrap();
  EXPECT_TRUE(records("Восстановление").empty());
  EXPECT_FALSE(std::filesystem::exists(stateFile("ledger.json")));
}

TEST_F(EngineRecovery, AGatewayPauseHoldsTheSessionUntil30SecondsAfterItsEnd) {
  struct Case {
    const char* name;
    std::optional<double> endedSecondsAgo;  // none: no end
    bool singleDevice;
    SessionPhase phase;
    bool pauseKept;
  };
  const std::vector<Case> cases{
      {"no end", std::nullopt, true, SessionPhase::paused, true},
      {"ended 20 s ago", 20, true, SessionPhase::paused, true},
      {"ended 31 s ago", 31, true, SessionPhase::starting, false},
      {"one device no longer asked", std::nullopt, false, SessionPhase::starting, false},
  };
  bootstrap();
  install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PelorinConfiguration configuration = C::configuration();
    configuration.profiles[0].singleDevice = c.singleDevice;
    ASSERT_EQ(apply(configuration), HelperResponse::ok());
    onQueue([&](TunnelEngine& e) {
      GatewayPause pause;
      if (c.endedSecondsAgo) pause.until = queue->wallNow() - Seconds(*c.endedSecondsAgo);
      Access::enabledIDs(e) = {C::office};
      Access::gatewayPauses(e) = {{C::office, pause}};
      Access::internals(e).clear();
      e.stateStore().saveState();
      return 0;
    });
    // The pause of a profile without one device is not even loaded: the
    // start sees none and starts the session.
    nextQueue = std::make_shared<VirtualWorkQueue>();
    startNextRun();
    EXPECT_EQ(onNext([](TunnelEngine& e) { return Access::internals(e).at(C::office).phase(); }),
              c.phase);
    EXPECT_EQ(onNext([](TunnelEngine& e) { return Access::gatewayPauses(e).contains(C::office); }),
              c.pauseKept);
  }
}

}  // namespace
}  // namespace pelorin::tunnel_engine_start_test
