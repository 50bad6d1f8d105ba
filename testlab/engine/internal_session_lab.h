/*
 * Builds internal sessions for a test on a virtual queue, with children and network answers that
 * the test scripts. `SetUp` wires the host, the environment and the sessions together, then fills
 * in the configuration, the secret and the probe's answers. `start` creates the session and lets
 * the queue run dry, and `connect` goes on by feeding a recorded run to the child that was
 * launched last. What came of it is read from the log files in the lab's directory, while the free
 * functions cut recorded runs and build network values.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/log/log_reading.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/fake_internal_session_host.h"
#include "testlab/engine/scripted_processes.h"

namespace pelorin::testlab {

// Recorded openfortivpn runs, the home network, and a fixture with one
// enabled internal profile ("Офис", gw.corp.test = 203.0.113.10, the network
// 10.20.0.0/16 and the domain corp.test) over scripted children, a scripted
// network probe, the real openfortivpn back end and parser, the fake engine
// host and a virtual queue. Logs are read back through the log reader.
inline const IPv4Address kGateway = IPv4Address::fromOctets(203, 0, 113, 10);

// A file that cannot be opened gives an empty list and no error, so a wrong working directory
// first shows as missing lines.
inline std::vector<std::string> fixture(const std::string& name) {
  // Run from core/engine, as CTest does.
  std::ifstream in("../forti/testdata/openfortivpn-1.19/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a run up to and including the one that contains `last`.
inline std::vector<std::string> upTo(const std::vector<std::string>& lines,
                                     const std::string& last) {
  // The line is added before it is tested, which keeps the matching one. Without a match the whole
  // run comes back.
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    result.push_back(line);
    if (line.find(last) != std::string::npos) break;
  }
  return result;
}

// The lines that follow the first one containing `first`; none when nothing matches. With the same
// text, `upTo` and `after` split a run in two with no line lost or doubled.
inline std::vector<std::string> after(const std::vector<std::string>& lines,
                                      const std::string& first) {
  std::vector<std::string> result;
  bool on = false;
  for (const std::string& line : lines) {
    // Tested before the flag is set, so the matching line itself stays out.
    if (on) result.push_back(line);
    if (line.find(first) != std::string::npos) on = true;
  }
  return result;
}

// A /32 holds just the one address. The result is dereferenced untested, which relies on 32 being
// accepted as a prefix length.
inline IPv4Network hostNetwork(IPv4Address address) {
  return *IPv4Network::checked(address, 32);
}

inline KernelRoute foreignRoute(IPv4Network destination, std::string interface) {
  KernelRoute route;
  route.destination = destination;
  route.kind = KernelRoute::Kind::link;
  route.interface = std::move(interface);
  route.label = KernelRoute::defaultLabel(destination);
  // Read from the route, as the parameter was moved from above.
  route.gatewayLabel = route.interface;
  return route;
}

inline PhysicalNetwork homeNetwork() {
  PhysicalNetwork network;
  network.serviceID = "eth0";
  network.serviceName = "Проводная";
  network.interface = "eth0";
  network.address = IPv4Address::fromOctets(192, 0, 2, 2);
  network.subnet = IPv4Subnet{IPv4Address::fromOctets(192, 0, 2, 2), 24};
  network.router = IPv4Address::fromOctets(192, 0, 2, 1);
  network.dnsServers = {IPv4Address::fromOctets(192, 0, 2, 1)};
  return network;
}

class InternalSessionLab : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(lab.paths.logDirectory);
    // Starts from the lab's own members on the queue's clock; the three replaced below must be set
    // before `make` takes them.
    EngineEnvironment::Members members = lab.members(queue->wallClock());
    members.processes = launcher;
    members.network = probe;
    members.forti = std::make_shared<OpenFortiVPNBackend>(
        "/usr/lib/pelorin/openfortivpn", "/etc/ssl/certs/ca-certificates.crt", nullptr, true);
    sessions =
        InternalSessions::make(host, host.state, host.changes, EngineEnvironment::make(members),
                               lab.logs, queue, tracked, checkLog);
    host.applyAtBlockEnds(*queue);
    // The host gets a plain pointer, so `sessions` has to keep the object alive for as long as the
    // host may use it.
    host.attach(sessions.get());

    profile = InternalProfile::makeNew();
    profile.name = "Офис";
    profile.host = "gw.corp.test";
    profile.username = "alice";
    profile.addresses = {"10.20.0.0/16"};
    profile.domains = {"corp.test"};
    // This stores a copy: a later change to the member `profile` does not reach the host's
    // configuration, though `start` hands the member to `ensure`.
    host.state.configuration.profiles = {profile};
    host.state.configuration.watchdog.checks = {};
    host.state.secrets.internals[profile.id].password = "secret";
    host.state.enabledIDs.insert(profile.id);
    host.names["gw.corp.test"] = kGateway;
    probe->setPhysical(homeNetwork());
    probe->setPhysicalInterfaces({"eth0"});
    // The probe knows ppp0 from the outset, not just once a child has brought a tunnel up.
    probe->setAddresses("ppp0",
                        std::vector<IPv4Address>{IPv4Address::fromOctets(10, 212, 134, 200)});
    probe->setCounters("ppp0", InterfaceTraffic{100, 50});
    probe->setPing(12.5);
  }

  // Dereferences what `find` returns without a test, so the profile needs a session first, as
  // `start` sees to with `ensure`.
  InternalSession& session() { return *sessions->find(profile.id); }

  void start() {
    sessions->ensure(profile);
    sessions->startInternal(session());
    queue->runUntilIdle();
  }

  // Starts and brings the tunnel up with the recorded run.
  void connect() {
    start();
    // `emit` calls the output handler directly, and the queue is then run for whatever the handler
    // posted. If `start` launched no child, `emit` throws. The child is still running afterwards.
    launcher->emit(upTo(fixture("ok.txt"), "Tunnel is up"));
    queue->runUntilIdle();
  }

  std::vector<WatchdogRecord> records() {
    return LogReading::watchdogRecords(lab.paths.logDirectory, {}, 1000);
  }
  std::vector<std::string> connectionTexts() {
    std::vector<std::string> texts;
    for (const ConnectionLogLine& line :
         LogReading::connectionLines(profile.id, lab.paths.logDirectory, 1000, std::nullopt)) {
      texts.push_back(line.text);
    }
    return texts;
  }
  // Searches from the end, so of several records with this title the one listed last is returned.
  std::optional<WatchdogRecord> recordOf(const std::string& check) {
    std::vector<WatchdogRecord> all = records();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->check == check) return *it;
    }
    return std::nullopt;
  }
  // Reads the log anew on each call, so lines written since the last call count too.
  bool logged(const std::string& piece) {
    for (const std::string& text : connectionTexts()) {
      if (text.find(piece) != std::string::npos) return true;
    }
    return false;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  LanguageScope russian{AppLanguage::ru};
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  testlab::EngineLab lab;
  std::shared_ptr<testlab::ScriptedProcessLauncher> launcher =
      std::make_shared<testlab::ScriptedProcessLauncher>();
  std::shared_ptr<testlab::ScriptedNetworkProbe> probe =
      std::make_shared<testlab::ScriptedNetworkProbe>();
  // Needs `lab` declared above it, since its initializer uses `lab.routes`.
  testlab::FakeInternalSessionHost host{lab.routes};
  TrackedProcesses tracked;
  CheckLog checkLog;
  // Empty until `SetUp` has run. Declared after the objects it is made from, so this reference is
  // dropped before they are destroyed.
  std::shared_ptr<InternalSessions> sessions;
  InternalProfile profile;
};

}  // namespace pelorin::testlab
