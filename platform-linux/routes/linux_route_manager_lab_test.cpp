// The Linux route manager with the real `ip` in the routed lab's client
// namespace: the routes and rules a plan puts in the kernel, what an empty
// plan leaves, the block with its bypass, throws past the overlay, batches
// with failing lines, and the previous run's protection after a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/routing/route_planner.h"
#include "core/routing/route_reconciliation.h"
#include "core/text/language_scope.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/namespace_worker.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"

namespace pelorin::linux_route_manager_lab_test {
namespace {

using testlab::NamespaceCommandRunner;
using testlab::RoutedLab;

IPv4Network net(std::string_view text) {
  return *IPv4Network::parse(text);
}
IPv4Address address(std::string_view text) {
  return *IPv4Address::parse(text);
}

const RouteReconciliation::VerifyChoice kNoRepair = [](const RoutePurpose&) { return false; };

std::vector<std::string> operator+(std::vector<std::string> left,
                                   const std::vector<std::string>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// One route as the kernel lists it, reduced to what a plan decides.
struct Listed {
  std::string destination;
  std::int64_t table;
  std::int64_t type;
  std::string device;
  std::string gateway;
  friend auto operator<=>(const Listed&, const Listed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& route) {
  return out << route.destination << " table " << route.table << " type " << route.type << " dev "
             << route.device << " via " << route.gateway;
}

// The client namespace of a routed lab with a tunnel for the internal
// connection (tun9) and one for the exit (pelwg0); client0 stands for the
// computer's physical network.
class LinuxRouteManagerLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("ip");
    RoutedLab::Options options;
    options.dns = false;
    lab_ = std::make_unique<RoutedLab>(options);
    lab_->addTun(RoutedLab::Role::client, "tun9", IPv4Subnet{address("10.8.0.2"), 24});
    lab_->addTun(RoutedLab::Role::client, "pelwg0", IPv4Subnet{address("10.66.0.2"), 32});
    runner_ = std::make_shared<NamespaceCommandRunner>(lab_->client());
    manager_ = makeManager();
  }

  // Without a kernel writer the exit block goes through ip.
  std::shared_ptr<LinuxRouteManager> makeManager(
      std::shared_ptr<KernelExitBlocking> exitBlocking = nullptr) {
    return std::make_shared<LinuxRouteManager>(
        runner_, LinuxTools{}, [](const std::string& name) { return name == "client0"; },
        [this](const std::string& line) { log_.push_back(line); }, now,
        LinuxRouteManager::defaultBatchDirectory(), nullptr, nullptr, std::move(exitBlocking));
  }
  // The exit block's two IPv4 halves in main, as ownRoutes() lists them.
  static std::vector<Listed> exitBlockHalves() {
    return {{"0.0.0.0/1", 254, 7, "", ""}, {"128.0.0.0/1", 254, 7, "", ""}};
  }

  std::string ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return lab_->client().execOrThrow(argv);
  }

  std::vector<IPRouteEntry> routes(const std::string& table) {
    return *IPRouteEntry::parseList(ip({"-4", "-j", "-N", "-d", "route", "show", "table", table}));
  }
  std::vector<IPRuleEntry> rules() {
    return *IPRuleEntry::parseList(ip({"-4", "-j", "-N", "rule"}));
  }

  // Routes of protocol 157 in every table.
  std::vector<Listed> ownRoutes() {
    std::vector<Listed> own;
    for (const IPRouteEntry& route : routes("all")) {
      if (route.proto != LinuxRouting::routeProtocol) continue;
      own.push_back({route.destination, route.table, route.type, route.device.value_or(""),
                     route.gateway.value_or("")});
    }
    std::sort(own.begin(), own.end());
    return own;
  }
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> ownRules() {
    std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> own;
    for (const IPRuleEntry& rule : rules()) {
      if (rule.proto == LinuxRouting::routeProtocol)
        own.emplace_back(rule.priority, rule.outputInterface.value_or(""), rule.table.value_or(0));
    }
    return own;
  }

  static PhysicalNetwork physical() {
    PhysicalNetwork network;
    network.interface = RoutedLab::clientInterface;
    network.address = RoutedLab::clientAddress;
    network.subnet = IPv4Subnet{RoutedLab::clientAddress, RoutedLab::prefixLength};
    network.router = RoutedLab::routerClientAddress;
    return network;
  }
  static InternalRouteInput internal() {
    InternalRouteInput input;
    input.id = *UUID::parse("11111111-1111-4111-8111-111111111111");
    input.name = "office";
    input.server = RoutedLab::serverAddress;
    input.interface = "tun9";
    input.networks = {net("10.20.0.0/16"), net("172.16.5.0/24")};
    input.dnsServer = address("10.20.0.53");
    return input;
  }
  static ExitRouteInput exit(bool tunnelUp) {
    ExitRouteInput input;
    input.id = *UUID::parse("22222222-2222-4222-8222-222222222222");
    input.endpoint = address("203.0.113.10");
    if (tunnelUp) input.interface = "pelwg0";
    input.blackhole = true;
    input.directNetworks = {net("203.0.113.128/25")};
    input.internalNetworks = {net("10.20.0.0/16")};
    return input;
  }
  std::vector<PlannedRoute> plan(bool withInternal, std::optional<ExitRouteInput> exitInput) {
    std::vector<InternalRouteInput> internals;
    if (withInternal) internals.push_back(internal());
    return RoutePlanner::plan(physical(), internals, exitInput, PlatformTexts::current()).routes;
  }

  // Where the kernel of the client would send a packet.
  std::string routeGet(const std::vector<std::string>& what) {
    std::vector<std::string> arguments{"-4", "route", "get"};
    arguments.insert(arguments.end(), what.begin(), what.end());
    return lab_->client().exec(std::vector<std::string>{"ip"} + arguments).output;
  }

  std::unique_ptr<RoutedLab> lab_;
  std::shared_ptr<NamespaceCommandRunner> runner_;
  std::shared_ptr<LinuxRouteManager> manager_;
  std::vector<std::string> log_;
};

// The planned routes as the kernel should list them: halves in main, the
// rest in the overlay, gateway routes naming the physical device.
std::vector<Listed> expectedListing(const std::vector<PlannedRoute>& planned) {
  std::vector<Listed> expected;
  for (const PlannedRoute& route : planned) {
    const RouteSpec& spec = route.spec;
    const bool half =
        spec.destination == IPv4Network::lowerHalf || spec.destination == IPv4Network::upperHalf;
    Listed listed{spec.destination.prefixLength() == 32 ? spec.destination.address().description()
                                                        : spec.destination.description(),
                  half ? LinuxRouting::mainTable : LinuxRouting::overlayTable, 1, "", ""};
    switch (spec.target.kind()) {
      case RouteSpec::Target::Kind::interface:
        listed.device = spec.target.interfaceName();
        break;
      case RouteSpec::Target::Kind::gateway:
        listed.device = RoutedLab::clientInterface;
        listed.gateway = spec.target.gatewayAddress().description();
        break;
      case RouteSpec::Target::Kind::reject:
        listed.type = 7;
        break;
    }
    expected.push_back(listed);
  }
  std::sort(expected.begin(), expected.end());
  return expected;
}

bool routeIsOn(const std::vector<Listed>& listing, std::string_view destination, std::int64_t table,
               std::string_view device) {
  return std::any_of(listing.begin(), listing.end(), [&](const Listed& route) {
    return route.destination == destination && route.table == table && route.device == device;
  });
}

TEST_F(LinuxRouteManagerLab, InstallsThePlanExactlyAndAnEmptyPlanLeavesNothingOfItsOwn) {
  const std::vector<IPRouteEntry> mainBefore = routes("main");
  const std::vector<IPRuleEntry> rulesBefore = rules();

  const std::vector<PlannedRoute> planned = plan(true, exit(true));
  RouteReconciler reconciler(manager_);
  const ReconcileReport report =
      RouteReconciliation::reconcile(reconciler, planned, std::nullopt, kNoRepair);
  EXPECT_TRUE(report.failed.empty()) << report.failed.front().second;
  EXPECT_EQ(report.added.size(), planned.size());

  std::vector<Listed> own = ownRoutes();
  std::erase_if(own, [](const Listed& route) { return route.table == LinuxRouting::bypassTable; });
  EXPECT_EQ(own, expectedListing(planned));
  // What the lab's plan must hold, named outright.
  EXPECT_TRUE(routeIsOn(own, "0.0.0.0/1", 254, "pelwg0"));
  EXPECT_TRUE(routeIsOn(own, "128.0.0.0/1", 254, "pelwg0"));
  EXPECT_EQ(std::count(own.begin(), own.end(), Listed{"0.0.0.0/1", 254, 7, "", ""}), 1)
      << "the block behind the tunnel";
  EXPECT_TRUE(routeIsOn(own, "10.20.0.0/16", 5200, "tun9"));
  EXPECT_TRUE(routeIsOn(own, "203.0.113.10", 5200, "client0")) << "the exit server past the exit";
  EXPECT_TRUE(routeIsOn(own, "198.51.100.2", 5200, "client0")) << "the gateway past the exit";
  EXPECT_EQ(ownRules(), (std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>{
                            {5199, "client0", 5201}, {5200, "", 5200}}))
      << "the overlay rule, and the bypass that goes with the block";

  // The kernel sends traffic where the plan says.
  EXPECT_NE(routeGet({"203.0.113.77"}).find("dev pelwg0"), std::string::npos);
  EXPECT_NE(routeGet({"203.0.113.10"}).find("via 192.0.2.1 dev client0"), std::string::npos);
  EXPECT_NE(routeGet({"10.20.3.4"}).find("dev tun9"), std::string::npos);
  const std::optional<RouteLookup> exitServer = manager_->lookup(address("203.0.113.10"));
  ASSERT_TRUE(exitServer);
  EXPECT_EQ(exitServer->interface, "client0");
  EXPECT_EQ(exitServer->gateway, "192.0.2.1");
  EXPECT_EQ(exitServer->label, "table 5200");

  // The table the engine reads back contains every planned route.
  const RoutingTable table = manager_->routingTable();
  for (const PlannedRoute& route : planned)
    EXPECT_TRUE(table.contains(route.spec)) << route.spec.description();

  const ReconcileReport emptied =
      RouteReconciliation::reconcile(reconciler, {}, std::nullopt, kNoRepair);
  EXPECT_TRUE(emptied.failedRemovals.empty());
  EXPECT_EQ(emptied.removed.size(), planned.size());
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_TRUE(ownRules().empty());
  EXPECT_EQ(routes("main"), mainBefore);
  EXPECT_EQ(rules(), rulesBefore);
  EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(LinuxRouteManagerLab, ABlockInMainBringsUpTheBypassForThePhysicalInterface) {
  const std::vector<IPRouteEntry> mainBefore = routes("main");
  const std::vector<IPRuleEntry> rulesBefore = rules();
  manager_->routingTable();  // the bypass copies what a reading shows

  const std::vector<PlannedRoute> planned = plan(false, exit(false));
  RouteReconciler reconciler(manager_);
  const ReconcileReport report =
      RouteReconciliation::reconcile(reconciler, planned, std::nullopt, kNoRepair);
  EXPECT_TRUE(report.failed.empty()) << report.failed.front().second;

  const std::vector<Listed> own = ownRoutes();
  EXPECT_TRUE(std::count(own.begin(), own.end(), Listed{"0.0.0.0/1", 254, 7, "", ""}) == 1);
  EXPECT_TRUE(std::count(own.begin(), own.end(), Listed{"128.0.0.0/1", 254, 7, "", ""}) == 1);
  EXPECT_TRUE(
      std::count(own.begin(), own.end(), Listed{"default", 5201, 1, "client0", "192.0.2.1"}) == 1);
  EXPECT_TRUE(std::count(own.begin(), own.end(), Listed{"192.0.2.0/24", 5201, 1, "client0", ""}) ==
              1);
  const auto rulesNow = ownRules();
  EXPECT_EQ(
      std::count(rulesNow.begin(), rulesNow.end(),
                 std::make_tuple(std::int64_t{5199}, std::string("client0"), std::int64_t{5201})),
      1);

  // Ordinary traffic meets the block; traffic already bound to the
  // physical interface still leaves through it.
  EXPECT_NE(routeGet({"198.51.100.77"}).find("No route to host"), std::string::npos);
  EXPECT_NE(routeGet({"198.51.100.77", "oif", "client0"}).find("via 192.0.2.1 dev client0"),
            std::string::npos);
  const std::optional<RouteLookup> blocked = manager_->lookup(address("198.51.100.77"));
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->isReject);
  EXPECT_EQ(blocked->label, "unreachable");
  EXPECT_EQ(blocked->interface, std::nullopt);

  RouteReconciliation::reconcile(reconciler, {}, std::nullopt, kNoRepair);
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_TRUE(ownRules().empty());
  EXPECT_EQ(routes("main"), mainBefore);
  EXPECT_EQ(rules(), rulesBefore);
}

TEST_F(LinuxRouteManagerLab, TheBlockBehindTheTunnelTakesOverTheMomentTheTunnelGoes) {
  const std::vector<IPRouteEntry> mainBefore = routes("main");
  const std::vector<IPRuleEntry> rulesBefore = rules();
  manager_->routingTable();
  RouteReconciler reconciler(manager_);
  // The exit down first, then up: the block goes in before the tunnel's
  // halves and stays behind them at its own metric.
  RouteReconciliation::reconcile(reconciler, plan(false, exit(false)), std::nullopt, kNoRepair);
  const ReconcileReport up =
      RouteReconciliation::reconcile(reconciler, plan(false, exit(true)), std::nullopt, kNoRepair);
  EXPECT_TRUE(up.failed.empty()) << up.failed.front().second;
  EXPECT_TRUE(up.removed.empty()) << up.removed.front().description();
  EXPECT_EQ(up.added.size(), 2u);
  for (const IPRouteEntry& route : routes("main")) {
    if (route.proto != LinuxRouting::routeProtocol) continue;
    EXPECT_EQ(route.metric, route.isReject() ? LinuxRouting::blockMetric : 0) << route.destination;
  }
  EXPECT_NE(routeGet({"203.0.113.77"}).find("dev pelwg0"), std::string::npos);
  EXPECT_NE(routeGet({"203.0.113.77", "oif", "client0"}).find("via 192.0.2.1 dev client0"),
            std::string::npos)
      << "traffic bound to the physical interface still leaves through it";
  const RoutingTable table = manager_->routingTable();
  const std::optional<RouteLookup> best = table.lookup(address("203.0.113.77"));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->interface, "pelwg0") << "the core sees the tunnel's half in front";

  // The tunnel's interface goes: the kernel drops its halves, and with no
  // reconciliation in between nothing leaves past the exit.
  ip({"link", "del", "pelwg0"});
  EXPECT_NE(routeGet({"203.0.113.77"}).find("No route to host"), std::string::npos);
  EXPECT_NE(routeGet({"128.1.2.3"}).find("No route to host"), std::string::npos);

  // The engine's next pass finds the block already there and runs nothing
  // for it; switched off, the exit leaves the tables as they were.
  const ReconcileReport down =
      RouteReconciliation::reconcile(reconciler, plan(false, exit(false)), std::nullopt, kNoRepair);
  EXPECT_TRUE(down.added.empty());
  EXPECT_TRUE(down.failed.empty());
  EXPECT_EQ(down.removed.size(), 2u);
  const ReconcileReport off =
      RouteReconciliation::reconcile(reconciler, {}, std::nullopt, kNoRepair);
  EXPECT_TRUE(off.failedRemovals.empty());
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_TRUE(ownRules().empty());
  EXPECT_EQ(routes("main"), mainBefore);
  EXPECT_EQ(rules(), rulesBefore);
}

TEST_F(LinuxRouteManagerLab, AForeignRouteInsideAWideOverlayRouteGetsAThrow) {
  ip({"route", "add", "10.1.2.0/24", "via", "192.0.2.1", "proto", "static"});
  manager_->routingTable();
  ASSERT_EQ(manager_->add({net("10.0.0.0/8"), RouteSpec::Target::interface("tun9")}),
            RouteOperationResult::ok());
  EXPECT_NE(routeGet({"10.1.2.5"}).find("via 192.0.2.1 dev client0"), std::string::npos)
      << "the other program's route still wins";
  EXPECT_NE(routeGet({"10.9.9.9"}).find("dev tun9"), std::string::npos);
  const std::vector<Listed> own = ownRoutes();
  EXPECT_EQ(std::count(own.begin(), own.end(), Listed{"10.1.2.0/24", 5200, 9, "", ""}), 1);

  // A reading runs nothing more while the throw is in place; without the
  // wide route the next reading takes the overlay away.
  manager_->routingTable();
  EXPECT_EQ(ownRoutes(), own);
  ASSERT_EQ(manager_->deleteRoute({net("10.0.0.0/8"), RouteSpec::Target::interface("tun9")}),
            RouteOperationResult::ok());
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_TRUE(ownRules().empty());
}

TEST_F(LinuxRouteManagerLab, BatchLinesThatFailGetTheirOwnResults) {
  const std::vector<RouteSpec> specs{
      {net("10.30.0.0/16"), RouteSpec::Target::interface("tun9")},
      {net("10.31.0.0/16"), RouteSpec::Target::gateway(address("10.99.0.1"))},  // not on a link
      {net("10.32.0.0/16"), RouteSpec::Target::reject()},
      {net("10.33.0.0/16"), RouteSpec::Target::interface("nosuch0")},
  };
  const auto added = manager_->addBatch(specs);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->size(), 4u);
  EXPECT_EQ((*added)[0], RouteOperationResult::ok());
  EXPECT_EQ((*added)[1].kind(), RouteOperationResult::Kind::failed);
  EXPECT_NE((*added)[1].message().find("Nexthop has invalid gateway"), std::string::npos)
      << (*added)[1].message();
  EXPECT_EQ((*added)[2], RouteOperationResult::ok());
  EXPECT_EQ((*added)[3].kind(), RouteOperationResult::Kind::failed);
  EXPECT_NE((*added)[3].message().find("Cannot find device \"nosuch0\""), std::string::npos)
      << (*added)[3].message();

  // Deleting what is there and what never came: the missing ones are gone.
  const auto removed = manager_->deleteBatch(specs);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<RouteOperationResult>{
                          RouteOperationResult::ok(), RouteOperationResult::notFound(),
                          RouteOperationResult::ok(), RouteOperationResult::notFound()}));
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_TRUE(ownRules().empty()) << "the last overlay route took the rule with it";
}

TEST_F(LinuxRouteManagerLab, ReadsATableBesideAQuarterMillionRoutesOfAnotherProgram) {
  const RoutingTable before = manager_->routingTable();
  const RouteSpec added{net("203.0.113.0/24"), RouteSpec::Target::interface("tun9")};
  ASSERT_FALSE(before.contains(added));

  // Another program's spare table, listed at well over the usual output limit.
  testlab::TempDirectory scratch;
  const std::string batch = scratch.file("routes");
  {
    std::ofstream lines(batch);
    for (int index = 0; index < 250000; ++index) {
      lines << "route add 10." << 64 + (index >> 16) << '.' << ((index >> 8) & 255) << '.'
            << (index & 255) << "/32 dev client0 table 4242\n";
    }
  }
  lab_->client().execOrThrow({"ip", "-batch", batch}, 120);
  ip({"route", "add", "203.0.113.0/24", "dev", "tun9"});

  const RoutingTable after = manager_->routingTable();
  EXPECT_TRUE(after.contains(added)) << "a fresh reading, not the one before";
  EXPECT_TRUE(log_.empty()) << log_.front().substr(0, 300);
}

// The exit's block at once, through netlink and through `ip` where the
// manager is given no kernel writer: the IPv4 block a reconciliation puts in
// (which then finds it in place and changes nothing in main), IPv6's own
// halves beside it until they are lifted, and a regular stop takes all of it
// out. Every call of the manager runs on a thread in the client's namespace,
// where its netlink socket opens.
TEST_F(LinuxRouteManagerLab, TheBlockAtOnceIsTheReconciliationsOwnAndIPv6sHalvesGoWhenLifted) {
  testlab::NamespaceWorker client(lab_->client());
  const auto ipv6Block = [&] {
    return ip({"-6", "route", "show", "table", "main", "proto", std::to_string(157)});
  };
  const std::vector<Listed> block = exitBlockHalves();
  for (const bool throughKernel : {true, false}) {
    SCOPED_TRACE(throughKernel ? "through netlink" : "through ip");
    auto manager = makeManager(throughKernel ? std::make_shared<NetlinkExitBlocking>() : nullptr);
    // Twice: the second finds every half in place.
    client.call([&] {
      manager->blockExitAtOnce();
      manager->blockExitAtOnce();
      return 0;
    });
    EXPECT_EQ(ownRoutes(), block);
    for (const IPRouteEntry& route : routes("main")) {
      if (route.proto == LinuxRouting::routeProtocol) EXPECT_EQ(route.metric, 5200);
    }
    EXPECT_EQ(ipv6Block(),
              "unreachable ::/1 dev lo metric 5200 pref medium\n"
              "unreachable 8000::/1 dev lo metric 5200 pref medium\n");
    EXPECT_NE(routeGet({"203.0.113.77"}).find("No route to host"), std::string::npos);
    EXPECT_TRUE(log_.empty()) << log_.front();

    const std::string mainBefore = ip({"-4", "route", "show", "table", "main"});
    client.call([&] {
      RouteReconciler reconciler(manager);
      RouteReconciliation::reconcile(reconciler, plan(false, exit(false)), std::nullopt, kNoRepair);
      return 0;
    });
    EXPECT_EQ(ip({"-4", "route", "show", "table", "main"}), mainBefore);

    client.call([&] {
      manager->keepExitBlock();
      return 0;
    });
    EXPECT_EQ(ipv6Block(), "");
    const std::vector<Listed> afterLift = ownRoutes();
    EXPECT_EQ(std::count(afterLift.begin(), afterLift.end(), block[0]), 1);

    // A stop takes IPv6's halves out with the rest.
    client.call([&] {
      manager->blockExitAtOnce();
      manager->removePreviousRun(false);
      return 0;
    });
    EXPECT_TRUE(ownRoutes().empty());
    EXPECT_EQ(ipv6Block(), "");
    EXPECT_TRUE(log_.empty()) << log_.front();
  }
}

// The block at once changes nothing but the kernel's halves until the
// start keeps or lifts it: a reading in between puts up no bypass. A start
// that keeps it gets the bypass beside it then, with IPv6's halves gone; a
// start that lifts it (another VPN holds the internet) leaves every table
// and rule of both families as they were.
TEST_F(LinuxRouteManagerLab, TheBlockAtOnceIsKeptWithItsBypassOrLiftedLeavingNothing) {
  testlab::NamespaceWorker client(lab_->client());
  const auto everything = [&] {
    return ip({"-4", "route", "show", "table", "all"}) +
           ip({"-6", "route", "show", "table", "all"}) + ip({"rule", "show"}) +
           ip({"-6", "rule", "show"});
  };
  const std::string before = everything();
  const std::vector<Listed> block = exitBlockHalves();
  for (const bool throughKernel : {true, false}) {
    SCOPED_TRACE(throughKernel ? "through netlink" : "through ip");
    auto manager = makeManager(throughKernel ? std::make_shared<NetlinkExitBlocking>() : nullptr);
    client.call([&] {
      manager->blockExitAtOnce();
      manager->routingTable();
      return 0;
    });
    EXPECT_EQ(ownRoutes(), block);
    EXPECT_TRUE(ownRules().empty());
    client.call([&] {
      manager->liftExitBlock();
      return 0;
    });
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(routeGet({"203.0.113.77"}).find("No route to host"), std::string::npos);

    client.call([&] {
      manager->blockExitAtOnce();
      manager->routingTable();
      manager->keepExitBlock();
      return 0;
    });
    std::vector<Listed> kept = ownRoutes();
    EXPECT_EQ(
        std::count(kept.begin(), kept.end(), Listed{"default", 5201, 1, "client0", "192.0.2.1"}),
        1);
    std::erase_if(kept,
                  [](const Listed& route) { return route.table == LinuxRouting::bypassTable; });
    EXPECT_EQ(kept, block);
    EXPECT_EQ(ownRules(), (std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>{
                              {5199, "client0", 5201}}));
    EXPECT_EQ(ip({"-6", "route", "show", "table", "main", "proto", "157"}), "");
    // A reading while it is kept leaves the bypass up, and a lift of a kept
    // block (a later start refused) takes it down with the block.
    client.call([&] {
      manager->routingTable();
      manager->blockExitAtOnce();
      manager->routingTable();
      manager->liftExitBlock();
      return 0;
    });
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(log_.empty()) << log_.front();
  }
}

TEST_F(LinuxRouteManagerLab, AfterACrashTheExitBecomesABlockUntilTheFirstReconciliation) {
  LanguageScope russian(AppLanguage::ru);
  const std::vector<IPRouteEntry> mainBefore = routes("main");
  const std::vector<IPRuleEntry> rulesBefore = rules();
  {
    // The run that crashes: it installs and never cleans up.
    RouteReconciler reconciler(manager_);
    RouteReconciliation::reconcile(reconciler, plan(true, exit(true)), std::nullopt, kNoRepair);
    ASSERT_FALSE(ownRoutes().empty());
    manager_.reset();
  }

  // The next run keeps the protection.
  auto next = makeManager();
  next->setProtectionKept(true);
  const std::vector<std::string> lines = next->removePreviousRun(true);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "выход 0.0.0.0/1 был через pelwg0: заменён блокировкой до перезапуска",
                       "выход 128.0.0.0/1 был через pelwg0: заменён блокировкой до перезапуска",
                       "снято правило 5200",
                       "блокировки прошлого запуска остаются до первой сверки движка: выход "
                       "(0.0.0.0/1, 128.0.0.0/1)"}));
  // The blocks, with the bypass that lets traffic bound to the physical
  // interface out.
  std::vector<Listed> left = ownRoutes();
  EXPECT_EQ(
      std::count(left.begin(), left.end(), Listed{"default", 5201, 1, "client0", "192.0.2.1"}), 1);
  std::erase_if(left, [](const Listed& route) { return route.table == LinuxRouting::bypassTable; });
  EXPECT_EQ(left, exitBlockHalves());
  EXPECT_NE(routeGet({"203.0.113.77"}).find("No route to host"), std::string::npos)
      << "nothing leaves past the missing exit";
  EXPECT_TRUE(next->protectionKept());

  // The notice of a cleanup describes what it is about to remove.
  EXPECT_EQ(next->describeKeptBlocks(),
            (std::vector<std::string>{"блокировка выхода (unreachable 0.0.0.0/1, 128.0.0.0/1): "
                                      "без туннеля трафик не уходит мимо VPN"}));
  {
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(next->describeKeptBlocks(),
              (std::vector<std::string>{"exit block (unreachable 0.0.0.0/1, 128.0.0.0/1): without "
                                        "the tunnel, traffic does not leave outside the VPN"}));
  }

  // The engine's first reconciliation still wants the blocks (the exit is
  // down) and the internal connection: the blocks stay, the rest goes.
  const std::vector<PlannedRoute> planned = plan(false, exit(false));
  std::vector<RouteSpec> keep;
  for (const PlannedRoute& route : planned) keep.push_back(route.spec);
  const std::vector<std::string> settled = next->removeLeftovers(keep);
  EXPECT_TRUE(settled.empty()) << settled.front();
  EXPECT_FALSE(next->protectionKept());
  EXPECT_TRUE(next->removeLeftovers({}).empty()) << "with the protection over nothing runs";
  const auto kept = ownRoutes();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), Listed{"0.0.0.0/1", 254, 7, "", ""}), 1);
  const auto rulesAfter = ownRules();
  EXPECT_EQ(
      std::count(rulesAfter.begin(), rulesAfter.end(),
                 std::make_tuple(std::int64_t{5199}, std::string("client0"), std::int64_t{5201})),
      1)
      << "the reading after settling brought up the bypass for the blocks";

  // A regular stop leaves the namespace as it was.
  EXPECT_TRUE(next->removePreviousRun(false).size() >= 1);
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_EQ(routes("main"), mainBefore);
  EXPECT_EQ(rules(), rulesBefore);
}

TEST_F(LinuxRouteManagerLab, AKeptBlockAtAnotherMetricMovesBehindWhereATunnelCanGoInFront) {
  LanguageScope russian(AppLanguage::ru);
  // What a run that put its blocks in place of the halves left.
  ip({"route", "add", "unreachable", "0.0.0.0/1", "proto", "157"});
  ip({"route", "add", "128.0.0.0/1", "dev", "pelwg0", "proto", "157"});
  auto next = makeManager();
  next->setProtectionKept(true);
  EXPECT_EQ(next->removePreviousRun(true),
            (std::vector<std::string>{
                "выход 128.0.0.0/1 был через pelwg0: заменён блокировкой до перезапуска",
                "блокировки прошлого запуска остаются до первой сверки движка: выход "
                "(0.0.0.0/1, 128.0.0.0/1)"}));
  std::vector<std::pair<std::string, std::int64_t>> blocks;
  for (const IPRouteEntry& route : routes("main")) {
    if (route.proto == LinuxRouting::routeProtocol) {
      EXPECT_TRUE(route.isReject()) << route.destination;
      blocks.emplace_back(route.destination, route.metric);
    }
  }
  EXPECT_EQ(blocks, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"0.0.0.0/1", LinuxRouting::blockMetric},
                        {"128.0.0.0/1", LinuxRouting::blockMetric}}));
  EXPECT_NE(routeGet({"203.0.113.77"}).find("No route to host"), std::string::npos);
  // The next tunnel's halves go in front of the kept blocks.
  ASSERT_EQ(next->add({IPv4Network::lowerHalf, RouteSpec::Target::interface("pelwg0")}),
            RouteOperationResult::ok());
  EXPECT_NE(routeGet({"1.2.3.4"}).find("dev pelwg0"), std::string::npos);
  next->removePreviousRun(false);
  EXPECT_TRUE(ownRoutes().empty());
}

TEST_F(LinuxRouteManagerLab, CleanupAfterACrashRestoresTheTablesAsTheyWere) {
  LanguageScope russian(AppLanguage::ru);
  const std::vector<IPRouteEntry> mainBefore = routes("main");
  const std::vector<IPRuleEntry> rulesBefore = rules();
  {
    RouteReconciler reconciler(manager_);
    RouteReconciliation::reconcile(reconciler, plan(true, exit(false)), std::nullopt, kNoRepair);
    manager_.reset();
  }
  // Another program uses table 5200 too; its route is not ours to take.
  ip({"route", "add", "10.77.0.0/16", "dev", "tun9", "table", "5200"});

  auto cleanup = makeManager();
  EXPECT_EQ(cleanup->describeKeptBlocks(),
            (std::vector<std::string>{"блокировка выхода (unreachable 0.0.0.0/1, 128.0.0.0/1): "
                                      "без туннеля трафик не уходит мимо VPN"}));
  const std::vector<std::string> lines = cleanup->removePreviousRun(false);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "снято правило 5199", "снято правило 5200",
                       "в таблице 5200 остались чужие маршруты (1): номер таблицы занят другой "
                       "программой"}));
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_EQ(routes("main"), mainBefore);
  ip({"route", "del", "10.77.0.0/16", "dev", "tun9", "table", "5200"});
  EXPECT_TRUE(routes("5200").empty());
  EXPECT_TRUE(routes("5201").empty());
  EXPECT_EQ(rules(), rulesBefore);
}

TEST_F(LinuxRouteManagerLab, WithNothingOfAPreviousRunOtherProgramsKeepTheirRulesAndRoutes) {
  // Another program's rule at the overlay's own priority, and its routes.
  ip({"rule", "add", "pref", "5200", "lookup", "100"});
  ip({"route", "add", "unreachable", "0.0.0.0/1", "proto", "static"});
  ip({"route", "add", "10.50.0.0/16", "dev", "tun9", "table", "5201"});
  const std::vector<IPRouteEntry> before = routes("all");
  const std::vector<IPRuleEntry> rulesBefore = rules();
  manager_->setProtectionKept(true);
  EXPECT_TRUE(manager_->removePreviousRun(true).empty());
  EXPECT_TRUE(manager_->describeKeptBlocks().empty());
  EXPECT_TRUE(manager_->removeLeftovers({}).empty());
  EXPECT_FALSE(manager_->protectionKept());
  EXPECT_TRUE(manager_->removePreviousRun(false).empty());
  EXPECT_EQ(routes("all"), before);
  EXPECT_EQ(rules(), rulesBefore);
}

TEST_F(LinuxRouteManagerLab, LeftoversNotPlannedAgainAreRemovedWithALineEach) {
  LanguageScope russian(AppLanguage::ru);
  ASSERT_EQ(manager_->add({net("10.40.0.0/16"), RouteSpec::Target::interface("tun9")}),
            RouteOperationResult::ok());
  ASSERT_EQ(manager_->add({net("10.41.0.0/16"), RouteSpec::Target::reject()}),
            RouteOperationResult::ok());
  auto next = makeManager();
  next->setProtectionKept(true);
  EXPECT_EQ(next->removePreviousRun(true),
            (std::vector<std::string>{
                "блокировки прошлого запуска остаются до первой сверки движка: профили "
                "(10.41.0.0/16)"}))
      << "the overlay rule stays with the profile block";
  EXPECT_EQ(next->removeLeftovers({}),
            (std::vector<std::string>{"снят маршрут прошлого запуска 10.41.0.0/16 (unreachable)"}));
  EXPECT_FALSE(next->protectionKept());
  EXPECT_TRUE(ownRoutes().empty());
  EXPECT_TRUE(ownRules().empty()) << "the reading after settling took the empty overlay away";
}

}  // namespace
}  // namespace pelorin::linux_route_manager_lab_test
