// The restore on the daemon's stop: sessions stopped, their processes given
// a short time and then killed, own routes and kept settings given back, and
// the enabled connections kept for the next start.
#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"
#include "testlab/test_files.h"

namespace pelorin::tunnel_engine_restore_test {
namespace {

using testlab::FakeManagedProcess;
using testlab::readWholeFile;
using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;
using Behaviour = FakeManagedProcess::Behaviour;

// Runs the engine's whole shutdown over fakes and checks what remains in the processes, the state
// files and the watchdog log. Each test arranges engine state through onQueue, calls shutdown()
// and only then reads the results. The fixture bootstraps and installs first, so every test starts
// from a configured engine.
struct SystemRestore : testlab::EngineScenario {
  void SetUp() override {
    bootstrap();
    install();
  }
  void shutdown() {
    int completions = 0;
    // Counting the calls, rather than setting a flag, also catches a completion that runs twice.
    engine->shutdown([&] { ++completions; });
    queue->runUntilIdle();
    ASSERT_EQ(completions, 1);
  }
};

TEST_F(SystemRestore, ProcessesThatDoNotEndAreKilledAndSurvivorsStayInTheLedger) {
  // Without a physical network no tunnel starts: the sessions wait for their retry.
  lab.network->setPhysical(std::nullopt);
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  auto obedient = std::make_shared<FakeManagedProcess>(1001, Behaviour::endsWhenAsked);
  auto stubborn = std::make_shared<FakeManagedProcess>(1002, Behaviour::ignoresTerminate);
  auto survivor = std::make_shared<FakeManagedProcess>(1003, Behaviour::survivesKill);
  onQueue([&](TunnelEngine& e) {
    // No tunnel started, so the sessions have no processes of their own; the fakes are put in
    // their place.
    testlab::holdProcess(Access::internals(e).at(C::office), obedient);
    testlab::holdProcess(Access::internals(e).at(C::branch), stubborn);
    testlab::holdProcess(*e.exitSessions().current(), survivor);
    // Holding a process does not enter it among the tracked ones, whose ids the ledger assertion
    // below reads.
    for (const auto& process : {obedient, stubborn, survivor})
      Access::trackedProcesses(e).track(process, "openfortivpn", *e.environment().processInspector);
    return 0;
  });
  shutdown();
  EXPECT_EQ(obedient->terminations(), 1);
  EXPECT_EQ(obedient->kills(), 0);
  EXPECT_EQ(stubborn->kills(), 1);
  EXPECT_FALSE(stubborn->isRunning());
  EXPECT_EQ(survivor->kills(), 1);
  // 1001 ends when asked and 1002 when killed, so only 1003 stays named for the next start to try
  // again.
  EXPECT_EQ(Ledger::decode(readWholeFile(stateFile("ledger.json"))).processes,
            std::vector<std::int32_t>{1003});
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::trackedProcesses(e).ids().size(); }), 1u);
  // The next start finds them enabled.
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["enabled"].size(), 3u);
}

TEST_F(SystemRestore, WithNothingRunningItGivesBackTheKeptSettingsAndWritesTheLedger) {
  onQueue([](TunnelEngine& e) {
    // Stands for an exit that had replaced this service's DNS server, without running one.
    e.routePass().ledger().dnsBackup["Проводное"] = {"192.0.2.53"};
    return 0;
  });
  shutdown();
  // No route was installed, so the restore writes no routes record.
  EXPECT_TRUE(records("Маршруты").empty());
  std::vector<WatchdogRecord> given = records("Настройки сети");
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].result, "DNS службы «Проводное» возвращён: 192.0.2.53");
  EXPECT_EQ(given[0].action, "возвращено");
  // The backup leaves the ledger once given back; otherwise the next start would find it and
  // restore again.
  EXPECT_EQ(Ledger::decode(readWholeFile(stateFile("ledger.json"))), Ledger{});
}

}  // namespace
}  // namespace pelorin::tunnel_engine_restore_test
