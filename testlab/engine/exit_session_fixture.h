/*
 * Runs one exit session on an engine whose clock is the virtual queue's, so tests decide when time
 * passes. SetUp prepares directories, network and profile; a test may then alter the profile or
 * keys before enable() copies them into the engine and switches the exit on. State is read on the
 * queue, from the published snapshot, from log files or from the fake services. Work that must
 * happen on the queue goes through onQueue() or runSync().
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/exit/exit_session.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/test_files.h"

namespace pelorin::testlab {

// The user's switch of the exit `id`, as the engine's request; on the
// engine's queue.
inline HelperResponse switchExit(TunnelEngine& engine, const UUID& id, bool on) {
  return engine.handle(HelperRequest{HelperRequest::SetEnabled{id, on}});
}

// The exit session on an engine over the lab's fakes, in virtual time: one
// exit profile (its keys made fresh), the home network, and the ways tests
// enable the exit and read its session, row and logs.
struct ExitSessionFixture : ::testing::Test {
  using Access = TunnelEngineTestAccess;

  static inline const UUID kExit = *UUID::parse("11111111-2222-4333-8444-555555555555");

  // The text must be a valid IPv4 address, since the result is dereferenced unchecked.
  static IPv4Address ip(const char* text) { return *IPv4Address::parse(text); }

  static PhysicalNetwork homeNetwork() {
    PhysicalNetwork network;
    network.serviceID = "eth0";
    network.serviceName = "eth0";
    network.interface = "eth0";
    network.address = ip("192.0.2.2");
    network.subnet = IPv4Subnet{ip("192.0.2.2"), 24};
    network.router = ip("192.0.2.1");
    network.dnsServers = {ip("192.0.2.1")};
    return network;
  }

  // A file that does not exist reads as no lines, so a test can check that nothing was logged.
  static std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> result;
    if (!std::filesystem::exists(path)) return result;
    std::istringstream in(readWholeFile(path));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  static bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

  // Counts texts, not occurrences: a line holding the part twice adds one.
  static int countContaining(const std::vector<std::string>& texts, const std::string& part) {
    int count = 0;
    for (const std::string& text : texts)
      if (text.find(part) != std::string::npos) ++count;
    return count;
  }

  // Members are initialised in the order declared, and making the engine uses the lab and the
  // queue, so both must stay above it.
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  LanguageScope language{AppLanguage::ru};
  ExitProfile profile;
  std::string privateKey = WireGuardKey::generatePrivateKey();
  std::string presharedKey;

  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
    lab.network->setPhysical(homeNetwork());
    profile.id = kExit;
    profile.name = "NL";
    profile.endpointHost = "198.51.100.2";
    // The public half of a key made for this test; its private half is not kept.
    profile.serverPublicKey = *WireGuardKey::publicKey(WireGuardKey::generatePrivateKey());
    profile.tunnelAddress = "10.66.66.2/32";
    profile.dnsServers = {"10.66.66.1"};
    profile.mask = false;
  }

  template <typename Work>
  auto onQueue(Work work) {
    // An optional holds the result because its type may lack a default constructor. The work must
    // return a value, not void or a reference.
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    return std::move(*result);
  }

  // The user's switch of the exit, as the engine's request; on the queue.
  void switchExit(bool on) {
    EXPECT_EQ(testlab::switchExit(*engine, kExit, on), HelperResponse::ok());
  }

  // Gives the engine the exit with its keys and switches it on.
  void enable() {
    // Configuration, secrets and switch are set in one block on the queue, so no other queued work
    // runs between them.
    queue->runSync([&] {
      Access::configuration(*engine).exits = {profile};
      // Clearing privateKey before enable() adds no secrets, which lets a test switch on an exit
      // without keys.
      if (!privateKey.empty())
        Access::secrets(*engine).exits[kExit] = ExitSecrets{privateKey, presharedKey};
      switchExit(true);
    });
    queue->runUntilIdle();
  }

  // Switches the exit off.
  void disable() {
    // Unlike enable(), this does not drain the queue, so follow-up work waits until the test runs
    // it.
    queue->runSync([&] { switchExit(false); });
  }

  // The returned pointer keeps the session alive after the engine drops it; it is null when there
  // is no current exit.
  std::shared_ptr<ExitSession> session() {
    return onQueue([](TunnelEngine& e) { return e.exitSessions().current(); });
  }
  SessionSnapshot row() {
    // Reads what the engine last published, without going through the queue. An exit missing from
    // it gives a default row rather than a failure.
    EngineSnapshot snapshot = engine->publishedSnapshot();
    const SessionSnapshot* found = snapshot.session(kExit);
    return found ? *found : SessionSnapshot{};
  }
  std::vector<std::string> exitLog() {
    return lines(lab.paths.logDirectory + "/connection-" + kExit.text() + ".log");
  }
  std::vector<std::string> watchdog() { return lines(lab.paths.logDirectory + "/watchdog.log"); }
  // Uses the same virtual time as the engine's clock, so the handshake's age starts at zero.
  void handshakeNow() { lab.wireGuard->last()->setHandshake(queue->wallNow()); }
  // The destination is compared as text, so it must be written just as description() prints it,
  // and the same route must also have the interface.
  bool hasRoute(const char* destination, const char* interface) {
    RoutingTable table = lab.routes->routingTable();
    for (const KernelRoute& route : table.entries)
      if (route.destination.description() == destination && route.interface == interface)
        return true;
    return false;
  }
};

}  // namespace pelorin::testlab
