// The engine's ledger.json: what it writes from its own routes and settings,
// and how a damaged file from an earlier run is met.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"

namespace pelorin::engine_ledger_test {
namespace {

using Access = TunnelEngineTestAccess;
const UUID kLedgerExit = *UUID::parse("11111111-2222-4333-8444-555555555555");

// Members are built in the order declared, and the engine is made from the lab and the queue, so
// both must stand above it. The engine's clock is the queue's virtual one.
struct EngineLedgerTest : ::testing::Test {
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  LanguageScope language{AppLanguage::ru};

  // Made by hand because these tests use the ledger without starting the engine up through a
  // scenario.
  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
  }

  // Runs the work on the engine's queue and waits for it, so the result is there when `runSync`
  // returns. The optional lets a result type lack a default constructor; work that returns nothing
  // will not compile.
  template <typename Work>
  auto onQueue(Work work) {
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    return std::move(*result);
  }
  std::string watchdogLog() const {
    return testlab::readWholeFile(lab.logs->watchdogFile()->path());
  }
};

TEST_F(EngineLedgerTest, SavesInstalledAndUndeletedRoutesInRouteOrder) {
  const std::string text = onQueue([](TunnelEngine& engine) {
    RouteReconciler& reconciler = engine.routePass().reconciler();
    reconciler.installed.emplace(
        RouteSpec{*IPv4Network::parse("1.2.3.4"),
                  RouteSpec::Target::gateway(*IPv4Address::parse("10.0.0.1"))},
        RoutePurpose::serverBypass(kLedgerExit));
    reconciler.undeleted.insert(
        RouteSpec{*IPv4Network::parse("0.0.0.0/1"), RouteSpec::Target::reject()});
    engine.routePass().ledger().processes = {4242};
    EXPECT_TRUE(engine.routePass().saveLedger());
    return testlab::readWholeFile(engine.environment().paths.supportDirectory + "/ledger.json");
  });
  // The whole text is compared, which fixes the format: sorted keys, slashes escaped, installed
  // and undeleted routes in one list. A route's purpose is not written.
  EXPECT_EQ(text, R"({"dnsBackup":{},"ipv6Backup":{},"processes":[4242],"proxyBypassBackup":{},)"
                  R"("routes":[{"destination":"0.0.0.0\/1","target":{"reject":{}}},)"
                  R"({"destination":"1.2.3.4","target":{"gateway":{"_0":"10.0.0.1"}}}]})");
  EXPECT_EQ(
      onQueue([](TunnelEngine& engine) { return engine.routePass().loadLedger(); }).routes.size(),
      2u);
}

TEST_F(EngineLedgerTest, ADamagedLedgerIsReportedOnceAndSetAside) {
  // Valid JSON, but without the ledger's fields, so it does not decode and counts as damaged.
  testlab::writeWholeFile(lab.stateFile("ledger.json"), "{}");
  EXPECT_TRUE(
      onQueue([](TunnelEngine& engine) { return engine.routePass().loadLedger(); }).isEmpty());
  // The first load put an empty ledger in the file's place, so this one reads it without
  // complaint.
  EXPECT_TRUE(
      onQueue([](TunnelEngine& engine) { return engine.routePass().loadLedger(); }).isEmpty());
  std::size_t copies = 0;
  for (const auto& name : testlab::directoryEntries(lab.paths.supportDirectory)) {
    // The copy's name ends in a time, so it is found by its prefix.
    if (name.starts_with("ledger.json.broken-")) ++copies;
  }
  EXPECT_EQ(copies, 1u);
  const std::string log = watchdogLog();
  auto first = log.find("ledger.json не прочитан");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from just past the first match finds a second report if there is one.
  EXPECT_EQ(log.find("ledger.json не прочитан", first + 1), std::string::npos) << "reported once";
}

}  // namespace
}  // namespace pelorin::engine_ledger_test
