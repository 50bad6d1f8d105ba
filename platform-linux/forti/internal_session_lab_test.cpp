// An internal session end to end in the routed lab: the fake openfortivpn
// started through the preflight launcher in the client namespace, the
// session's routes put in the kernel by the Linux route manager with the
// real `ip`, and a ping through the tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/linux_preflight_launcher.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/fake_internal_session_host.h"
#include "testlab/engine/namespace_launcher.h"
#include "testlab/fake_system_tool.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::internal_session_lab_test {
namespace {

namespace fs = std::filesystem;

// The client namespace as the session sees it: client0 is the physical
// network; interfaces, counters and pings are read with `ip` and `ping`
// run inside the namespace.
class LabProbe final : public NetworkProbing {
 public:
  // Takes the runner that the route manager uses as well, so both look at the same namespace.
  explicit LabProbe(std::shared_ptr<CommandRunning> commands) : commands_(std::move(commands)) {}

  std::optional<PhysicalNetwork> physicalNetwork() override {
    PhysicalNetwork network;
    network.serviceID = network.serviceName = network.interface = "client0";
    network.address = testlab::RoutedLab::clientAddress;
    network.subnet = IPv4Subnet{network.address, 24};
    network.router = testlab::RoutedLab::routerClientAddress;
    return network;
  }
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& name) override {
    CommandResult result =
        commands_->run("/usr/sbin/ip", {"-j", "-4", "addr", "show", "dev", name}, 5);
    if (result.status != 0) return std::nullopt;
    std::vector<IPv4Address> addresses;
    // With exceptions turned off, broken JSON gives a discarded value, which the is_array check
    // below turns into "no value".
    nlohmann::json links = nlohmann::json::parse(result.output, nullptr, false);
    if (!links.is_array()) return std::nullopt;
    for (const auto& link : links) {
      for (const auto& info : link.value("addr_info", nlohmann::json::array())) {
        if (auto a = IPv4Address::parse(info.value("local", ""))) addresses.push_back(*a);
      }
    }
    return addresses;
  }
  std::optional<InterfaceTraffic> packetCounters(const std::string& name) override {
    CommandResult result =
        commands_->run("/usr/sbin/ip", {"-j", "-s", "link", "show", "dev", name}, 5);
    // Parsed before the status is looked at, which is harmless because bad text does not throw
    // here; the next line rejects both a failed command and an empty list.
    nlohmann::json links = nlohmann::json::parse(result.output, nullptr, false);
    if (result.status != 0 || !links.is_array() || links.empty()) return std::nullopt;
    const nlohmann::json& stats = links[0]["stats64"];
    return InterfaceTraffic{stats["rx"].value("packets", std::uint64_t{0}),
                            stats["tx"].value("packets", std::uint64_t{0})};
  }
  // Reports a timeout without sending anything. The session in this test has to connect without an
  // answer from here.
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string&,
                     double) override {
    DNSLookup lookup;
    lookup.name = name;
    lookup.server = server;
    lookup.status = DNSLookup::Status::timeout;
    return lookup;
  }
  std::optional<double> ping(IPv4Address address, const std::optional<std::string>& name) override {
    std::vector<std::string> arguments{"-n", "-c", "1", "-W", "2"};
    if (name) arguments.insert(arguments.end(), {"-I", *name});
    arguments.push_back(address.description());
    if (commands_->run("/usr/bin/ping", arguments, 5).status != 0) return std::nullopt;
    return 1.0;
  }
  // This and the next two answer "no" without touching the network.
  bool pingWithLimit(IPv4Address, int, const std::string&, double) override { return false; }
  bool tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) override { return false; }
  std::optional<IPv4Address> externalAddress(const std::string&,
                                             const std::vector<IPv4Address>&) override {
    return std::nullopt;
  }
  // The same rule is handed to the route manager below; the two have to agree on which interface
  // is physical.
  bool isPhysicalInterface(const std::string& name) override { return name == "client0"; }
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable&,
                                            const std::set<std::string>&) override {
    return {};
  }

 private:
  std::shared_ptr<CommandRunning> commands_;
};

// Takes a picture of the kernel's tables, connects a session, checks its routes, DNS and ping,
// then switches it off and compares the tables with the picture.
TEST(InternalSessionLab, ConnectsOnItsTunnelWithItsRoutesAndLeavesTheTablesAsTheyWere) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  LanguageScope russian{AppLanguage::ru};
  testlab::RoutedLab::Options options;
  options.dns = false;
  testlab::RoutedLab lab(options);

  testlab::TempDirectory root;
  std::string program = root.file("usr/lib/pelorin/openfortivpn");
  fs::create_directories(root.path() / "usr/lib/pelorin");
  fs::create_directories(root.path() / "dev");
  fs::copy_file(PELORIN_FAKE_OPENFORTIVPN, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // A plain file in place of the ppp device, named to the preflight launcher through its settings
  // further down.
  testlab::writeWholeFile(root.file("dev/ppp"), "");

  auto commands = std::make_shared<testlab::NamespaceCommandRunner>(lab.client());
  auto routes = std::make_shared<LinuxRouteManager>(
      commands, LinuxTools{}, [](const std::string& name) { return name == "client0"; },
      [](const std::string&) {}, now);
  // Covers the rules as well as the routes of all tables, since a leftover policy rule would not
  // show in the route list.
  auto dump = [&] {
    return lab.client().execOrThrow({"ip", "-4", "route", "show", "table", "all"}) +
           lab.client().execOrThrow({"ip", "-4", "rule", "show"});
  };
  const std::string before = dump();

  // Time on this queue is virtual and moves only when the test advances it. The engine's members
  // get the same clock, so timers and timestamps agree.
  auto queue = std::make_shared<VirtualWorkQueue>();
  testlab::EngineLab engineLab;
  fs::create_directories(engineLab.paths.logDirectory);
  LinuxPreflightLauncher::Settings settings;
  settings.pppDevice = root.file("dev/ppp");
  // Starts from the engine lab's members and replaces four of them: routes, network, processes and
  // forti work on the real namespace.
  EngineEnvironment::Members members = engineLab.members(queue->wallClock());
  members.routes = routes;
  members.network = std::make_shared<LabProbe>(commands);
  // The wrapper starts the child in the client namespace; the preflight launcher inside it works
  // with the file standing in for the ppp device.
  members.processes = std::make_shared<testlab::NamespaceLauncher>(
      lab.client(), std::make_shared<LinuxPreflightLauncher>(
                        std::make_shared<PosixProcessLauncher>(),
                        std::make_shared<testlab::FakeCommandRunner>(), settings));
  members.forti = std::make_shared<OpenFortiVPNBackend>(
      program, "/etc/ssl/certs/ca-certificates.crt", [] { return std::optional<bool>(); }, true);
  // Given the same route manager as the engine's members, so the host and the sessions act on one
  // set of routes.
  testlab::FakeInternalSessionHost host(routes);
  // Split DNS through systemd-resolved, here the fake resolvectl.
  testlab::FakeSystemTool resolvectl("resolvectl");
  // ppp0 is listed before any tunnel exists because this state is written by hand and does not
  // follow the kernel. Its order matters below: client0 is entry 0 and ppp0 entry 1.
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 2, "name": "client0", "dns": ["192.0.2.1"], "domains": [], "defaultRoute": true},
      {"index": 9, "name": "ppp0", "dns": [], "domains": [], "defaultRoute": null}]})"));
  const std::string dnsBefore = resolvectl.state().dump();
  ResolvedRun resolved(resolvectl, root.file("dns-state.json"), {"client0"});
  host.splitDNS = resolved.dns;
  TrackedProcesses tracked;
  CheckLog checkLog;
  auto sessions =
      InternalSessions::make(host, host.state, host.changes, EngineEnvironment::make(members),
                             engineLab.logs, queue, tracked, checkLog);
  // The sessions are built from the host, and the host needs them in turn, so this link can only
  // be made afterwards, before the session is started.
  host.attach(sessions.get());
  host.applyAtBlockEnds(*queue);

  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Офис";
  // A literal address, so the gateway needs no name lookup; the probe's DNS would only time out.
  profile.host = testlab::RoutedLab::serverAddress.description();
  profile.username = "ok";  // the fake's scenario: the tunnel comes up
  profile.addresses = {"10.0.0.0/24"};
  profile.domains = {"corp.test"};
  host.state.configuration.profiles = {profile};
  host.state.secrets.internals[profile.id].password = "secret";
  host.state.enabledIDs.insert(profile.id);

  InternalSession& session = sessions->ensure(profile);
  sessions->startInternal(session);
  // Runs two clocks side by side. Each round does the queued work, moves virtual time by 50 ms so
  // that timers fire, and sleeps 25 ms of real time so that the child process can get on. 400
  // rounds make at most 20 virtual seconds and 10 real seconds of sleep. The condition is
  // evaluated several times a round, so it must bear repetition.
  auto drive = [&](const std::function<bool()>& done) {
    for (int round = 0; round < 400 && !done(); ++round) {
      queue->runUntilIdle();
      if (done()) break;
      queue->advance(Seconds(0.05));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
  };
  ASSERT_TRUE(drive([&] { return session.status() == ConnectionStatus::connected; }))
      << nameOf(session.status()) << " " << session.detail.value_or("");
  EXPECT_EQ(session.tunnelInterface(), std::optional<std::string>("ppp0"));
  std::string overlay = lab.client().execOrThrow({"ip", "-4", "route", "show", "table", "5200"});
  // The profile's subnet goes into the tunnel, while the gateway's own address keeps its way
  // through the physical router, so the connection carrying the tunnel is not led into it.
  EXPECT_NE(overlay.find("10.0.0.0/24 dev ppp0"), std::string::npos) << overlay;
  EXPECT_NE(overlay.find(testlab::RoutedLab::serverAddress.description() + " via 192.0.2.1"),
            std::string::npos)
      << overlay;
  // The corporate domain goes to the gateway's DNS on the tunnel's link.
  std::vector<std::string> lines = resolvectl.commandLines();
  // The profile names no DNS server; this address was learned from the tunnel's start.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "dns ppp0 10.0.0.53"), lines.end())
      << ::testing::PrintToString(lines);
  // The "~" marks a routing-only domain for systemd-resolved: it steers queries for corp.test to
  // this link without becoming a search suffix.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "domain ppp0 ~corp.test"), lines.end())
      << ::testing::PrintToString(lines);
  // The ping through the tunnel to the gateway's DNS server is answered.
  ASSERT_TRUE(drive([&] { return session.ping.kind == PingState::Kind::reply; }));
  // Goes past the probe and names no interface, so here the routes and rules alone have to lead
  // the packet into the tunnel.
  EXPECT_TRUE(lab.client().exec({"ping", "-n", "-c", "1", "-W", "2", "10.0.0.53"}).ok());

  // Off: openfortivpn ends, and the tables are as they were.
  host.state.enabledIDs.clear();
  // The profile has already left enabledIDs, so the two passes that follow apply a state that no
  // longer wants it.
  sessions->stopInternal(session);
  host.changes.applyRoutesNow();
  host.changes.applyDNSNow();
  // The tunnel's link lost its servers and domains; the physical link is untouched.
  JSONValue links = resolvectl.state()["links"];
  JSONValue linksBefore = JSONValue::parse(dnsBefore)["links"];
  // The physical link is compared whole, the tunnel's link only by its servers and domains.
  EXPECT_EQ(links[0], linksBefore[0]);
  EXPECT_EQ(links[1]["dns"], linksBefore[1]["dns"]);
  EXPECT_EQ(links[1]["domains"], linksBefore[1]["domains"]);
  // Stopping is not instant: the child needs real time to end, and its interface and the routes on
  // it disappear only with it. The comparison of tables therefore waits for this.
  ASSERT_TRUE(drive([&] { return tracked.ids().empty() || !session.process(); }));
  // A route pass that ran into a busy machine's `ip` time-out is tried
  // again, as the engine's next pass would.
  EXPECT_TRUE(drive([&] {
    // Looks before acting, so tables that already match get no further pass. Otherwise each
    // evaluation applies the routes once more and compares again, until they match or drive runs
    // out of rounds.
    if (dump() == before) return true;
    host.changes.applyRoutesNow();
    return dump() == before;
  })) << dump()
      << "\n---\n"
      << before;
}

}  // namespace
}  // namespace pelorin::internal_session_lab_test
