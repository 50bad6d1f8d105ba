// The watchdog pass reads the system off the engine's queue: on the real
// queue with its workers, over the fakes, with a routing table that answers
// only when the test lets it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/session_phases.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::watchdog_pass_test {
namespace {

using Access = TunnelEngineTestAccess;
using testlab::fileLines;
using testlab::waitUntil;

const UUID kExit = *UUID::parse("5a1e0c3d-7b2f-4e19-9d84-c6f0a2b71e35");

IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

int countWith(const std::vector<std::string>& lines, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

// An engine on its real queue with an exit whose tunnel is up and one
// direct network.
struct SlowReadingsTest : ::testing::Test {
  LanguageScope language{AppLanguage::ru};
  testlab::EngineLab lab;
  std::shared_ptr<AsioWorkQueue> queue = std::make_shared<AsioWorkQueue>(
      AsioWorkQueue::Options{.label = "com.pelorin.engine", .delayScale = 1.0, .workerThreads = 2});
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue);

  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
    PhysicalNetwork network;
    network.interface = "eth0";
    network.address = address("192.0.2.2");
    network.subnet = IPv4Subnet{address("192.0.2.2"), 24};
    network.router = address("192.0.2.1");
    network.dnsServers = {address("192.0.2.1")};
    lab.network->setPhysical(network);

    ExitProfile profile;
    profile.id = kExit;
    profile.endpointHost = "198.51.100.2";
    profile.tunnelAddress = "10.66.66.2/32";
    profile.dnsServers = {"10.66.66.1"};
    profile.serverPublicKey = *WireGuardKey::publicKey(WireGuardKey::generatePrivateKey());
    queue->runSync([&] {
      Access::markBootstrapped(*engine);
      PelorinConfiguration& configuration = Access::configuration(*engine);
      configuration.exits = {profile};
      configuration.directList.addresses = {"203.0.113.0/24"};
      Access::enabledIDs(*engine).insert(kExit);
      Access::physical(*engine) = lab.network->physicalNetwork();
      ExitSession& session = engine->exitSessions().prepare(profile, false);
      session.endpoint = address("198.51.100.2");
      testlab::reachPhase(session, SessionPhase::running);
      engine->applyRoutes();
    });
  }

  void TearDown() override {
    lab.routes->releaseTableRead();
    queue->shutdown(Seconds(5));
    engine.reset();
  }

  // Starts a watchdog pass whose reading of the routing table waits for
  // the test; returns once the reading has begun.
  void startSlowPass() {
    lab.routes->holdNextTableRead();
    queue->post([this] { engine->tick(); });
    ASSERT_TRUE(waitUntil([&] { return lab.routes->tableReadHeld(); }));
  }

  // Lets the readings go and waits until the pass they started has run
  // (with what it read again meanwhile).
  void finishPass() {
    lab.routes->releaseTableRead();
    ASSERT_TRUE(waitUntil([&] {
      bool done = false;
      queue->runSync([&] { done = !engine->watchdog().readingsInFlight(); });
      return done;
    }));
  }

  std::vector<std::string> exitLog() {
    return fileLines(lab.paths.logDirectory + "/connection-" + kExit.text() + ".log");
  }
};

TEST_F(SlowReadingsTest, ARequestIsAnsweredWhileThePassStillReads) {
  startSlowPass();
  std::atomic<bool> answered{false};
  engine->submit(HelperRequest{HelperRequest::ClearLogs{}},
                 [&](const HelperResponse&) { answered = true; });
  EXPECT_TRUE(waitUntil([&] { return answered.load(); }))
      << "the request waited behind the pass's readings";
  EXPECT_TRUE(lab.routes->tableReadHeld()) << "the reading was still held at the answer";
  finishPass();
}

// A direct network the request adds is in the kernel but not in the table
// the pass began to read: the pass reads again instead of putting the
// route back as lost.
TEST_F(SlowReadingsTest, ARouteChangeWhileThePassReadsHasItReadAgain) {
  PelorinConfiguration wider;
  queue->runSync([&] { wider = Access::configuration(*engine); });
  wider.directList.addresses.push_back("198.51.100.128/25");
  startSlowPass();
  std::atomic<bool> answered{false};
  engine->submit(HelperRequest{HelperRequest::ApplyConfiguration{wider}},
                 [&](const HelperResponse& response) {
                   EXPECT_EQ(response, HelperResponse::ok());
                   answered = true;
                 });
  ASSERT_TRUE(waitUntil([&] { return answered.load(); }))
      << "the request waited behind the pass's readings";
  ASSERT_FALSE(
      lab.routes->routingTable().routesTo(*IPv4Network::parse("198.51.100.128/25")).empty());
  const int addsAtAnswer = lab.routes->calls().adds;
  const int readsAtAnswer = lab.routes->calls().tableReads;

  finishPass();
  EXPECT_GT(lab.routes->calls().tableReads, readsAtAnswer) << "read again after the change";
  EXPECT_EQ(lab.routes->calls().adds, addsAtAnswer) << "no route put back from the old table";
  EXPECT_EQ(countWith(exitLog(), "198.51.100.128/25 пропадал"), 0);
  EXPECT_EQ(countWith(exitLog(), "198.51.100.128/25 не встал"), 0);
}

// A stop while the pass's readings are out: they come back to an engine
// that has given everything back, and no pass runs on them (it would start
// the timers again and check connections that are gone).
TEST(PassReadingsAtAStop, AreDroppedWhenTheyComeBack) {
  LanguageScope language{AppLanguage::ru};
  testlab::EngineLab lab;
  auto queue = std::make_shared<VirtualWorkQueue>();
  auto engine = lab.makeEngine(queue, [&] { return queue->wallNow(); });
  lab.files->createDirectory(lab.paths.supportDirectory, 0700);
  lab.files->createDirectory(lab.paths.logDirectory, 0750);
  ExitProfile profile;
  profile.id = kExit;
  profile.endpointHost = "198.51.100.2";
  profile.tunnelAddress = "10.66.66.2/32";
  queue->runSync([&] {
    Access::markBootstrapped(*engine);
    Access::configuration(*engine).exits = {profile};
    Access::enabledIDs(*engine).insert(kExit);
    engine->exitSessions().prepare(profile, false);
  });
  queue->runUntilIdle();

  // The tick hands its readings to the workers; the stop comes before
  // they are back.
  queue->runSync([&] { engine->tick(); });
  bool stopped = false;
  engine->shutdown([&] { stopped = true; });
  queue->runUntilIdle();
  ASSERT_TRUE(stopped);
  queue->runSync([&] {
    EXPECT_FALSE(engine->watchdog().timersRunning());
    EXPECT_FALSE(engine->watchdog().readingsInFlight());
  });
  EXPECT_GT(lab.routes->calls().tableReads, 0) << "the readings were taken";
}

}  // namespace
}  // namespace pelorin::watchdog_pass_test
