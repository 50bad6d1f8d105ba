/*
 * Checks the planner's output as whole plans, route by route and note by note, and its two address
 * predicates with small tables. Helper functions build a home network, a connection and an exit,
 * which the cases then adjust. planCases() supplies the table that the parameterised test runs
 * once in Russian and once in English against the same routes. Expected routes are listed in phase
 * order, since the comparison is by sequence.
 */
#include "core/routing/route_planner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/text/language_scope.h"

namespace pelorin::route_planner_test {
namespace {

// Parsed and dereferenced at start-up, so these must stay valid UUIDs.
const UUID kOffice = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
const UUID kLab = *UUID::parse("5A1C7E2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D");
const UUID kExit = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

IPv4Address ip(std::string_view text) {
  return *IPv4Address::parse(text);
}
IPv4Network net(std::string_view text) {
  return *IPv4Network::parse(text);
}

PhysicalNetwork home(std::optional<std::string_view> router = "192.168.1.1",
                     std::string_view subnet = "192.168.1.23", int prefix = 24) {
  PhysicalNetwork network;
  network.interface = "eth0";
  network.address = ip(subnet);
  network.subnet = IPv4Subnet{ip(subnet), prefix};
  if (router) network.router = ip(*router);
  return network;
}

// The server lies outside the default home subnet, so it needs a bypass when there is a router.
// Passing std::nullopt marks the tunnel as down, and the networks then yield no tunnel routes.
InternalRouteInput office(std::optional<std::string> interface = "ppp0") {
  InternalRouteInput input;
  input.id = kOffice;
  input.name = "Office";
  input.server = ip("198.51.100.10");
  input.interface = std::move(interface);
  input.networks = {net("10.20.0.0/16")};
  return input;
}

// The blackhole is on by default, so an exit that is up normally adds four routes at the end of
// the plan: two reject halves, then two halves into the tunnel. Passing std::nullopt leaves just
// the reject halves.
ExitRouteInput exitInput(std::optional<std::string> interface = "pelorin-wg") {
  ExitRouteInput input;
  input.id = kExit;
  input.endpoint = ip("203.0.113.7");
  input.interface = std::move(interface);
  input.blackhole = true;
  return input;
}

RouteSpec::Target via(std::string_view router) {
  return RouteSpec::Target::gateway(ip(router));
}
RouteSpec::Target dev(std::string name) {
  return RouteSpec::Target::interface(std::move(name));
}
PlannedRoute route(std::string_view destination, RouteSpec::Target target, RoutePurpose purpose) {
  return PlannedRoute{RouteSpec{net(destination), std::move(target)}, purpose};
}

// The routes are the same for both languages; only the notes are given twice. The last field has a
// default, so a case sets it only when the wording of a platform matters.
struct PlanCase {
  std::string name;
  std::optional<PhysicalNetwork> physical;
  std::vector<InternalRouteInput> internals;
  std::optional<ExitRouteInput> exit;
  std::vector<PlannedRoute> routes;
  std::vector<std::string> russianNotes;
  std::vector<std::string> englishNotes;
  PlatformTexts texts = PlatformTexts::current();
};

std::vector<PlanCase> planCases() {
  std::vector<PlanCase> cases;
  cases.push_back({"NothingRunning", home(), {}, std::nullopt, {}, {}, {}});
  {
    ExitRouteInput exit = exitInput();
    exit.directNetworks = {net("93.184.216.0/24")};
    exit.directDNS = {ip("8.8.8.8")};
    // No physical network means no router, so neither server gets a bypass, and the direct network
    // and direct DNS are skipped without a note. The tunnel DNS stays, because isOffLink() holds
    // for a private address when there is no physical network.
    cases.push_back(
        {"NoPhysicalNetworkKeepsTunnelDNSButNoBypasses",
         std::nullopt,
         {[] {
           InternalRouteInput input = office();
           input.dnsServer = ip("10.20.0.53");
           return input;
         }()},
         exit,
         {route("10.20.0.0/16", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("10.20.0.53/32", dev("ppp0"), RoutePurpose::tunnelDNS(kOffice)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {},
         {}});
  }
  {
    InternalRouteInput input = office();
    input.networks = {net("192.168.1.23/32"), net("10.20.0.0/16")};
    cases.push_back(
        {"NoRouterStillRefusesOwnAddress",
         home(std::nullopt),
         {input},
         exitInput(),
         {route("10.20.0.0/16", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {"192.168.1.23 («Office») пропущен: адрес самого компьютера"},
         {"192.168.1.23 («Office») skipped: this computer’s own address"}});
  }
  {
    InternalRouteInput input = office();
    input.networks = {net("192.168.1.23/32")};
    cases.push_back(
        {"MacFlavourNamesTheMac",
         home(),
         {input},
         std::nullopt,
         {route("198.51.100.10/32", via("192.168.1.1"), RoutePurpose::serverBypass(kOffice))},
         {"192.168.1.23 («Office») пропущен: адрес самого Mac"},
         {"192.168.1.23 («Office») skipped: the Mac’s own address"},
         PlatformTexts{PlatformTexts::Flavor::macOS}});
  }
  {
    InternalRouteInput input = office(std::nullopt);
    input.viaExit = true;
    // The exit is down, so the gateway is refused, while the exit's own server still goes through
    // the physical router, which the exit needs to come up.
    cases.push_back(
        {"GatewayViaExitWaitsForTheExit",
         home(),
         {input},
         exitInput(std::nullopt),
         {route("198.51.100.10/32", RouteSpec::Target::reject(),
                RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole())},
         {},
         {}});
    cases.push_back({"GatewayViaExitWithoutAnyExitIsRefused",
                     home(),
                     {input},
                     std::nullopt,
                     {route("198.51.100.10/32", RouteSpec::Target::reject(),
                            RoutePurpose::serverBypass(kOffice))},
                     {},
                     {}});
    // Now the gateway goes into pelorin-wg. The exit's server keeps its route through the router;
    // sent into the tunnel's halves it would depend on the very tunnel it carries.
    cases.push_back(
        {"GatewayViaExitGoesIntoTheExitTunnel",
         home(),
         {input},
         exitInput(),
         {route("198.51.100.10/32", dev("pelorin-wg"), RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {},
         {}});
  }
  {
    // Each network trips a different condition in the builder: prefix length 0, multicast,
    // loopback, and the router as a /32. None is planned, and the notes keep the order of the
    // list.
    InternalRouteInput input = office();
    input.networks = {net("0.0.0.0/0"), net("224.0.0.0/4"), net("127.0.0.0/8"),
                      net("192.168.1.1/32")};
    input.server = ip("192.168.1.50");  // on the local network: no bypass
    cases.push_back({"UnroutableConnectionNetworks",
                     home(),
                     {input},
                     std::nullopt,
                     {},
                     {"0.0.0.0/0 («Office») пропущен: маршрут по умолчанию",
                      "224.0.0.0/4 («Office») пропущен: служебный адрес",
                      "127.0.0.0/8 («Office») пропущен: служебный адрес",
                      "192.168.1.1 («Office») пропущен: роутер физической сети"},
                     {"0.0.0.0/0 («Office») skipped: default route",
                      "224.0.0.0/4 («Office») skipped: reserved address",
                      "127.0.0.0/8 («Office») skipped: reserved address",
                      "192.168.1.1 («Office») skipped: physical network router"}});
  }
  {
    ExitRouteInput exit = exitInput();
    // The same network as office() routes. Its address is outside the home subnet, so it reaches
    // the builder, but the tunnel phase has run already and the direct route becomes a note.
    exit.directNetworks = {net("10.20.0.0/16")};
    cases.push_back(
        {"DirectNetworkOfARunningConnectionStaysInTheTunnel",
         home(),
         {office()},
         exit,
         {route("198.51.100.10/32", via("192.168.1.1"), RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("10.20.0.0/16", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {"10.20.0.0/16 (прямо в интернет) уже направлен как «адрес профиля»"},
         {"10.20.0.0/16 (direct to the Internet) is already routed as “profile address”"}});
  }
  {
    // Both connections use 198.51.100.10. The direct one comes first in the list, yet the phase
    // for gateways through the exit runs earlier, so Lab's bypass becomes the note.
    InternalRouteInput viaExit = office();
    viaExit.viaExit = true;
    viaExit.interface.reset();
    InternalRouteInput direct = office();
    direct.id = kLab;
    direct.name = "Lab";
    direct.interface = "ppp1";
    direct.networks = {};
    cases.push_back(
        {"SharedGatewayViaExitWinsWhateverTheOrder",
         home(),
         {direct, viaExit},
         exitInput(),
         {route("198.51.100.10/32", dev("pelorin-wg"), RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {"198.51.100.10 (сервер «Lab») уже направлен как «обход до сервера»"},
         {"198.51.100.10 (server “Lab”) is already routed as “bypass to the server”"}});
  }
  {
    ExitRouteInput exit = exitInput();
    exit.directResolved = {ip("203.0.113.7"), ip("10.1.2.3"),    ip("192.168.5.5"),
                           ip("100.64.0.1"),  ip("198.18.0.1"),  ip("10.20.9.9"),
                           ip("192.0.2.44"),  ip("192.168.1.77")};
    exit.directDNS = {ip("127.0.0.53"), ip("192.168.1.1"), ip("198.51.100.53")};
    // 16 is less than the subnet's 24, so the first network is routed although it contains the
    // subnet; the second lies inside it and becomes a note.
    exit.directNetworks = {net("192.168.0.0/16"), net("192.168.1.128/25")};
    InternalRouteInput input = office();
    input.networks = {net("10.20.0.0/16")};
    cases.push_back(
        {"DirectAddressesAndDNS",
         home(),
         {input},
         exit,
         {route("198.51.100.10/32", via("192.168.1.1"), RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("10.20.0.0/16", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("192.168.0.0/16", via("192.168.1.1"), RoutePurpose::direct()),
          route("192.0.2.44/32", via("192.168.1.1"), RoutePurpose::direct()),
          route("198.51.100.53/32", via("192.168.1.1"), RoutePurpose::directDNS()),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {"192.168.1.128/25 (прямо в интернет) и так в локальной сети"},
         {"192.168.1.128/25 (direct to the Internet) is already on the local network"}});
  }
  {
    ExitRouteInput exit = exitInput();
    exit.directNetworks = {net("93.184.216.0/24")};
    exit.directResolved = {ip("192.0.2.44")};
    exit.directDNS = {ip("198.51.100.53")};
    // A prefix of 0 puts every address inside the physical subnet, so bypasses, direct addresses
    // and direct DNS fall away silently. The direct network's 24 is not less than 0, so it takes
    // the branch that leaves a note.
    cases.push_back(
        {"PhysicalSubnetWithPrefixZero",
         home("192.168.1.1", "192.168.1.23", 0),
         {office()},
         exit,
         {route("10.20.0.0/16", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {"93.184.216.0/24 (прямо в интернет) и так в локальной сети"},
         {"93.184.216.0/24 (direct to the Internet) is already on the local network"}});
  }
  {
    // The tunnel is down and its block is wanted, so its network, domain address and DNS server
    // become rejects in that order. The gateway keeps its bypass, since that phase does not look
    // at the connection's interface.
    InternalRouteInput input = office(std::nullopt);
    input.blackhole = true;
    input.resolved = {ip("10.20.3.4")};
    input.dnsServer = ip("10.20.0.53");
    ExitRouteInput noBlackhole = exitInput(std::nullopt);
    // Down and without a block, the exit plans no halves; its server bypass remains.
    noBlackhole.blackhole = false;
    cases.push_back(
        {"DownConnectionAndExitWithoutBlackholeHaveNoHalves",
         home(),
         {input},
         noBlackhole,
         {route("198.51.100.10/32", via("192.168.1.1"), RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("10.20.0.0/16", RouteSpec::Target::reject(), RoutePurpose::blackhole(kOffice)),
          route("10.20.3.4/32", RouteSpec::Target::reject(), RoutePurpose::blackhole(kOffice)),
          route("10.20.0.53/32", RouteSpec::Target::reject(), RoutePurpose::blackhole(kOffice))},
         {},
         {}});
  }
  {
    InternalRouteInput input = office();
    input.resolved = {ip("10.20.3.4"), ip("10.20.3.4")};
    input.dnsServer = ip("192.168.1.53");  // on the local link: no tunnel DNS route
    cases.push_back(
        {"TunnelDomainsOnceAndLocalDNSLeftOut",
         home(),
         {input},
         std::nullopt,
         {route("198.51.100.10/32", via("192.168.1.1"), RoutePurpose::serverBypass(kOffice)),
          route("10.20.0.0/16", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("10.20.3.4/32", dev("ppp0"), RoutePurpose::tunnelResolved(kOffice))},
         {},
         {}});
  }
  {
    ExitRouteInput exit = exitInput();
    // The direct route would have the same destination and router as the bypass, so the first one
    // stays, with its serverBypass purpose.
    exit.directResolved = {ip("203.0.113.7")};
    cases.push_back(
        {"ExitServerAlsoDirectIsOneBypass",
         home(),
         {},
         exit,
         {route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("0.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {},
         {}});
  }
  {
    ExitRouteInput exit = exitInput();
    // With no block planned, addInFrontOfBlock() falls back to add(), so each half appears once.
    exit.blackhole = false;
    cases.push_back(
        {"ExitUpWithoutBlackholeHasOnlyTheTunnelHalves",
         home(),
         {},
         exit,
         {route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("0.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {},
         {}});
  }
  {
    // A connection that claims a half keeps it: neither the exit's block nor
    // its tunnel half comes in front of it.
    InternalRouteInput input = office();
    input.networks = {net("0.0.0.0/1")};
    // The block for the lower half meets the ppp0 route and becomes a note; addInFrontOfBlock()
    // then finds a first route that is not a reject and leaves a second note. The upper half is
    // free and gets both block and tunnel route.
    cases.push_back(
        {"AHalfTakenByAConnectionStaysItsOwn",
         home(),
         {input},
         exitInput(),
         {route("198.51.100.10/32", via("192.168.1.1"), RoutePurpose::serverBypass(kOffice)),
          route("203.0.113.7/32", via("192.168.1.1"), RoutePurpose::serverBypass(kExit)),
          route("0.0.0.0/1", dev("ppp0"), RoutePurpose::tunnel(kOffice)),
          route("128.0.0.0/1", RouteSpec::Target::reject(), RoutePurpose::exitBlackhole()),
          route("128.0.0.0/1", dev("pelorin-wg"), RoutePurpose::exitWide())},
         {"0.0.0.0/1 (чёрная дыра выхода) уже направлен как «адрес профиля»",
          "0.0.0.0/1 (выход) уже направлен как «адрес профиля»"},
         {"0.0.0.0/1 (exit blackhole) is already routed as “profile address”",
          "0.0.0.0/1 (exit) is already routed as “profile address”"}});
  }
  return cases;
}

class RoutePlannerPlan : public testing::TestWithParam<PlanCase> {};

// Plans the same input under each language. Equal routes show that the language touches only the
// notes.
TEST_P(RoutePlannerPlan, RoutesAndNotesInBothLanguages) {
  const PlanCase& c = GetParam();
  RoutePlan russian;
  {
    LanguageScope language(AppLanguage::ru);
    russian = RoutePlanner::plan(c.physical, c.internals, c.exit, c.texts);
  }
  EXPECT_EQ(russian.routes, c.routes);
  EXPECT_EQ(russian.notes, c.russianNotes);
  LanguageScope language(AppLanguage::en);
  RoutePlan english = RoutePlanner::plan(c.physical, c.internals, c.exit, c.texts);
  EXPECT_EQ(english.routes, c.routes);
  EXPECT_EQ(english.notes, c.englishNotes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutePlannerPlan, testing::ValuesIn(planCases()),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                           // GoogleTest builds the test's name from this, so each case needs a
                           // unique name without spaces or punctuation.
                           return info.param.name;
                         });

TEST(RoutePlanner, GatewayViaExitWinsInEitherOrder) {
  InternalRouteInput viaExit = office(std::nullopt);
  viaExit.viaExit = true;
  InternalRouteInput direct = office("ppp1");
  direct.id = kLab;
  for (const auto& order : {std::vector{viaExit, direct}, std::vector{direct, viaExit}}) {
    RoutePlan plan = RoutePlanner::plan(home(), order, exitInput(), PlatformTexts::current());
    // Stops the test on an empty plan, as front() on an empty vector is undefined.
    ASSERT_FALSE(plan.routes.empty());
    EXPECT_EQ(plan.routes.front(),
              route("198.51.100.10/32", dev("pelorin-wg"), RoutePurpose::serverBypass(kOffice)));
    // The one note is the direct connection's bypass, refused because the gateway is already
    // routed into the exit.
    EXPECT_EQ(plan.notes.size(), 1u);
  }
}

TEST(RoutePlanner, IsOffLink) {
  struct Case {
    std::string_view address;
    bool withPhysical;
    bool expected;
  } cases[] = {
      {"8.8.8.8", false, false},
      {"127.0.0.53", false, false},
      {"10.20.0.53", false, true},
      {"10.20.0.53", true, true},
      {"192.168.1.53", true, false},
      {"192.0.2.53", true, true} /* documentation range: not public */,
      {"8.8.4.4", true, false},
      {"172.16.0.1", true, true},
  };
  for (const Case& c : cases) {
    std::optional<PhysicalNetwork> physical;
    if (c.withPhysical) physical = home();
    EXPECT_EQ(RoutePlanner::isOffLink(ip(c.address), physical), c.expected)
        << c.address << " " << c.withPhysical;
  }
}

TEST(RoutePlanner, IsDirectRoutable) {
  struct Case {
    std::string_view address;
    bool expected;
  } cases[] = {
      {"93.184.216.34", true}, {"192.0.2.1", true},    {"198.51.100.1", true},
      {"203.0.113.1", true},   {"127.0.0.1", false},   {"169.254.1.1", false},
      {"224.0.0.251", false},  {"10.1.2.3", false},    {"172.20.0.1", false},
      {"192.168.5.5", false},  {"100.64.0.1", false},  {"255.255.255.255", false},
      {"0.1.2.3", false},      {"192.0.0.8", false},   {"198.19.255.255", false},
      {"240.0.0.1", false},    {"20.30.40.50", false},  // excluded below
  };
  std::vector<IPv4Network> excluded{net("20.30.0.0/16")};
  for (const Case& c : cases) {
    EXPECT_EQ(RoutePlanner::isDirectRoutable(ip(c.address), excluded), c.expected) << c.address;
  }
  EXPECT_FALSE(RoutePlanner::isDirectRoutable(ip("93.184.216.34"), {net("0.0.0.0/0")}));
}

}  // namespace
}  // namespace pelorin::route_planner_test
