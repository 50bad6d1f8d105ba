/*
 * Drives LinuxNetworkProbe with scripted command answers and a temporary sysfs tree, so neither
 * real programs nor the machine's interfaces matter. ProbeRig queues answers in the order the
 * probe starts its commands: addresses, routes, resolved, then NetworkManager. The tests therefore
 * check two things at once, the network that comes out and the commands that were run for it. Most
 * tests of looks keep one probe over several steps, because caches, failure counts and the advance
 * question to NetworkManager live on from look to look.
 */
#include "platform-linux/network/linux_network_probe.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform-linux/network/network_test_support.h"
#include "testlab/process/fake_command_runner.h"

namespace pelorin::linux_network_probe_test {
namespace {

using testlab::FakeCommandRunner;

// For literals known to be valid: the result is dereferenced without a check.
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

// One answer holds a case per rule: a repeated server, a link's server, an IPv6 server, a byte of
// 256, three bytes instead of four, and an entry with a fourth element.
TEST(LinuxNetworkProbeParsing, ResolvedDNSKeepsIPv4TriplesOnce) {
  const auto data = LinuxNetworkProbe::parseResolvedDNS(
      R"x({"type":"a(iiay)","data":[[0,2,[1,1,1,1]],[0,2,[1,1,1,1]],[3,2,[192,168,1,1]],[3,10,[32,1,13,184,0,0,0,0,0,0,0,0,0,0,0,1]],[4,2,[1,2,3,256]],[4,2,[1,2,3]],[5,2,[9,9,9,9],1]]})x");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->global, std::vector<IPv4Address>{address("1.1.1.1")});
  // Links 4 and 5 must be missing altogether, not present with empty lists, since their entries
  // were refused before a key was made.
  EXPECT_EQ(data->perLink,
            (std::map<std::int64_t, std::vector<IPv4Address>>{{3, {address("192.168.1.1")}}}));
  // An empty array is a valid answer without servers, which differs from no answer: the first
  // resets the failure count, the second raises it.
  EXPECT_EQ(LinuxNetworkProbe::parseResolvedDNS(R"({"data":[]})"), ResolvedDNSData{});
  for (const char* bad : {"", "[]", R"({"data":{}})", R"({"data":[1]})", R"x({"type":"a(iiay)"})x",
                          "Failed to get property"}) {
    EXPECT_FALSE(LinuxNetworkProbe::parseResolvedDNS(bad)) << bad;
  }
}

// Covers both separators, "|" within a line and the line feed, with blanks around the addresses.
// The repeated address stays twice, and the IPv6 one is dropped.
TEST(LinuxNetworkProbeParsing, NetworkManagerValues) {
  EXPECT_EQ(LinuxNetworkProbe::parseNMValues("192.0.2.1 | 192.0.2.2\n"),
            (std::vector<IPv4Address>{address("192.0.2.1"), address("192.0.2.2")}));
  EXPECT_EQ(LinuxNetworkProbe::parseNMValues("192.0.2.1\n\t192.0.2.1\nfe80::1\n"),
            (std::vector<IPv4Address>{address("192.0.2.1"), address("192.0.2.1")}));
  EXPECT_TRUE(LinuxNetworkProbe::parseNMValues("\n").empty());
}

// Holds what a probe depends on. It has to outlive the probe and stay in place, because the log
// callback points back into it; the tests declare it first for that reason.
struct ProbeRig {
  ProbeRig() {
    // eth0 has to exist in the temporary sysfs tree, which is where the classifier is told to
    // look. Tests that move to eth1 add that one themselves.
    addSysfsInterface(sysfs, "eth0", "1\n", true);
    tools.nmcli = "/usr/bin/nmcli";
  }
  // The probe holds a mutex and can be neither copied nor moved; returning it works because it is
  // built directly in the caller's variable. It takes a copy of `tools`, so changes to them have
  // to come before this call.
  LinuxNetworkProbe make() {
    return LinuxNetworkProbe(runner, tools, LinuxInterfaceClassifier{sysfs.path().string(), {}},
                             [this](const std::string& line) { log.push_back(line); });
  }
  // Queues the two `ip` answers alone. The caller adds resolved's answer next, and after it
  // NetworkManager's if one is expected.
  void goodIP() {
    runner->answer(
        {0,
         R"([{"ifindex":2,"ifname":"eth0","flags":["UP","LOWER_UP"],"operstate":"UP","addr_info":[{"family":"inet","local":"192.0.2.5","prefixlen":24,"scope":"global"}]}])",
         ""});
    runner->answer({0, R"([{"type":"1","dst":"default","gateway":"192.0.2.1","dev":"eth0"}])", ""});
  }
  // Fills a whole look, bus included. The route reading succeeds with an empty list, which shows
  // that one failed reading of the two is enough to fail the look.
  void badIP() {
    runner->answer({1, "", "Cannot open netlink socket"});
    runner->answer({0, "[]", ""});
    runner->answer({1, "", "Failed to connect to bus"});  // busctl runs beside them
  }
  // With an address but no default route, the router has to be asked of nmcli.
  void withoutDefaultRoute() {  // eth0 as in goodIP, no route
    runner->answer(
        {0,
         R"([{"ifindex":2,"ifname":"eth0","flags":["UP","LOWER_UP"],"operstate":"UP","addr_info":[{"family":"inet","local":"192.0.2.5","prefixlen":24,"scope":"global"}]}])",
         ""});
    runner->answer({0, "[]", ""});
  }
  // The interface index is 3 here, so servers that resolved gives for link 3 belong to this
  // network, and those for link 2 to eth0.
  void otherIP() {  // eth1 alone is up, with its own router
    runner->answer(
        {0,
         R"([{"ifindex":3,"ifname":"eth1","flags":["UP","LOWER_UP"],"operstate":"UP","addr_info":[{"family":"inet","local":"198.51.100.5","prefixlen":24,"scope":"global"}]}])",
         ""});
    runner->answer(
        {0, R"([{"type":"1","dst":"default","gateway":"198.51.100.1","dev":"eth1"}])", ""});
  }

  testlab::TempDirectory sysfs;
  LinuxTools tools;
  // Shared with the probe, so the tests can queue answers and read the calls while the probe is in
  // use.
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
  std::vector<std::string> log;
};

TEST(LinuxNetworkProbePhysical, RidesOutTwoFailedIPReads) {
  ProbeRig rig;
  LinuxNetworkProbe probe = rig.make();
  rig.goodIP();
  // Link 2 is eth0's index in goodIP, which ties this server to the chosen interface.
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,1]]]})", ""});
  const auto first = probe.physicalNetwork();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dnsServers, std::vector<IPv4Address>{address("192.0.2.1")});
  const auto calls = rig.runner->calls();
  // Three calls and no nmcli: resolved gave servers, and there was no earlier network to ask
  // about.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-j", "-4", "addr", "show"}));
  EXPECT_EQ(calls[1].arguments,
            (std::vector<std::string>{"-4", "-j", "-N", "-d", "route", "show", "table", "main"}));
  EXPECT_EQ(calls[2].executable, "/usr/bin/busctl");

  // Three looks of three answers each, queued in advance.
  for (int i = 0; i < 3; ++i) rig.badIP();
  // The whole earlier network comes back, servers included, although the bus failed as well. After
  // two such looks the limit is passed and the third gives none.
  EXPECT_EQ(probe.physicalNetwork(), first);
  EXPECT_EQ(probe.physicalNetwork(), first);
  EXPECT_EQ(probe.physicalNetwork(), std::nullopt);
  // Exactly one line per failed look. Had resolved's failures been counted too, the third would
  // have added a line about its cache, so this also shows that its answer is left aside when `ip`
  // fails.
  ASSERT_EQ(rig.log.size(), 3u);
  EXPECT_EQ(rig.log[0], "ip не отдал адреса или маршруты (сбой 1): Cannot open netlink socket []");
  // rfind at position 0 tests for a prefix; what follows is the commands' output.
  EXPECT_EQ(rig.log[2].rfind("ip не отдал адреса или маршруты (сбой 3): ", 0), 0u);
}

// While the kernel announces no change to links, addresses or routes, a
// look reads resolved's servers alone and chooses from the last `ip`
// readings; an announcement, or a reading that failed, reads `ip` again.
TEST(LinuxNetworkProbePhysical, LooksBetweenKernelAnnouncementsReadResolvedAlone) {
  ProbeRig rig;
  addSysfsInterface(rig.sysfs, "eth1", "1\n", true);
  LinuxNetworkProbe probe = rig.make();
  bool announced = true;
  // std::exchange reports an announcement once and clears it, matching a callback that tells of
  // changes since its last call.
  probe.keepReadingsWhileUnchanged([&] { return std::exchange(announced, false); });
  // Runs one look and returns its network with the programs started for it, cut out of the full
  // call list by the count taken before.
  const auto programsOfLook = [&] {
    const std::size_t before = rig.runner->calls().size();
    const auto network = probe.physicalNetwork();
    std::vector<std::string> programs;
    const auto calls = rig.runner->calls();
    for (std::size_t index = before; index < calls.size(); ++index)
      programs.push_back(calls[index].executable);
    return std::make_pair(network, programs);
  };
  const std::vector<std::string> all{"/usr/sbin/ip", "/usr/sbin/ip", "/usr/bin/busctl"};
  const std::vector<std::string> resolvedAlone{"/usr/bin/busctl"};

  rig.goodIP();
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,1]]]})", ""});
  const auto [first, firstPrograms] = programsOfLook();
  ASSERT_TRUE(first);
  EXPECT_EQ(firstPrograms, all);

  // One answer is queued, for resolved. If `ip` were run as well it would take this answer, and
  // the look would fail.
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,1]]]})", ""});
  const auto [again, againPrograms] = programsOfLook();
  EXPECT_EQ(again, first);
  EXPECT_EQ(againPrograms, resolvedAlone);

  // resolved's servers still count at every look.
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,53]]]})", ""});
  const auto [newDNS, newDNSPrograms] = programsOfLook();
  ASSERT_TRUE(newDNS);
  EXPECT_EQ(newDNS->dnsServers, std::vector<IPv4Address>{address("192.0.2.53")});
  EXPECT_EQ(newDNSPrograms, resolvedAlone);

  // A new announcement must discard the kept eth0 readings, or the probe would go on choosing eth0
  // after the change.
  announced = true;
  rig.otherIP();
  rig.runner->answer({0, R"({"data":[[3,2,[198,51,100,1]]]})", ""});
  const auto [moved, movedPrograms] = programsOfLook();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->interface, "eth1");
  EXPECT_EQ(movedPrograms, all);

  // This look uses up the announcement and then fails. Its network is not checked here, just that
  // `ip` was read.
  announced = true;
  rig.badIP();
  EXPECT_EQ(programsOfLook().second, all);
  // No new announcement was made, yet `ip` has to run again, since the failed look left no kept
  // readings. The same answers as at the start then lead back to the first network.
  rig.goodIP();
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,1]]]})", ""});
  const auto [back, backPrograms] = programsOfLook();
  EXPECT_EQ(back, first);
  EXPECT_EQ(backPrograms, all);
}

// Between kernel announcements the kept readings tell the network before
// resolved is asked at all.
TEST(LinuxNetworkProbePhysical, KeptReadingsTellTheNetworkBeforeResolvedIsAsked) {
  ProbeRig rig;
  LinuxNetworkProbe probe = rig.make();
  bool announced = true;
  probe.keepReadingsWhileUnchanged([&] { return std::exchange(announced, false); });
  rig.goodIP();
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,1]]]})", ""});
  // The first look fills the kept readings; the early answer under test belongs to the second.
  ASSERT_TRUE(probe.physicalNetwork());
  rig.runner->answer({0, R"({"data":[[2,2,[192,0,2,53]]]})", ""});
  const std::size_t before = rig.runner->calls().size();
  // Stays empty if the callback is not called, so that cannot be mistaken for a call before the
  // first command.
  std::optional<std::size_t> runsWhenTold;
  std::optional<PhysicalNetwork> early;
  const auto network = probe.physicalNetworkRoutingFirst([&](const PhysicalNetwork& known) {
    runsWhenTold = rig.runner->calls().size() - before;
    early = known;
  });
  ASSERT_TRUE(network);
  ASSERT_TRUE(early);
  // Zero runs: the callback came before busctl was started, from the kept readings alone.
  EXPECT_EQ(runsWhenTold, 0u);
  EXPECT_EQ(early->interface, network->interface);
  EXPECT_EQ(early->router, network->router);
  EXPECT_TRUE(early->dnsServers.empty());
  EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{address("192.0.2.53")});
  EXPECT_EQ(rig.runner->calls().size() - before, 1u);
}

// A lost bus is bridged twice from the cache. The third failure empties it and turns to
// NetworkManager, and the fourth finds it still empty.
TEST(LinuxNetworkProbePhysical, DNSFromTheCacheTwiceThenFromNetworkManager) {
  ProbeRig rig;
  LinuxNetworkProbe probe = rig.make();
  rig.goodIP();
  rig.runner->answer({0, R"({"data":[[0,2,[1,1,1,1]]]})", ""});
  EXPECT_EQ(probe.physicalNetwork()->dnsServers, std::vector<IPv4Address>{address("1.1.1.1")});
  for (int failure = 1; failure <= 4; ++failure) {
    SCOPED_TRACE(failure);
    rig.goodIP();
    rig.runner->answer({1, "", "Failed to connect to bus"});
    // The queue has to match the commands run: an answer too many would be left over and taken by
    // the next look's `ip`. In the third look nmcli runs after the readings, in the fourth beside
    // them, and both times it takes the fourth answer.
    if (failure >= 3) rig.runner->answer({0, "192.0.2.53\n", ""});
    const auto network = probe.physicalNetwork();
    ASSERT_TRUE(network);
    EXPECT_EQ(network->dnsServers,
              std::vector<IPv4Address>{address(failure < 3 ? "1.1.1.1" : "192.0.2.53")});
  }
  // One line for four failures, as the message is tied to emptying a cache that still held
  // servers.
  EXPECT_EQ(rig.log, std::vector<std::string>{
                         "systemd-resolved не отвечает (сбой 3): DNS берётся у NetworkManager"});
  const auto last = rig.runner->calls().back();
  EXPECT_EQ(last.executable, "/usr/bin/nmcli");
  EXPECT_EQ(last.arguments, (std::vector<std::string>{"-g", "IP4.DNS", "device", "show", "eth0"}));
}

// Once NetworkManager gave the servers, the next probe asks it about that
// interface beside the other readings; the answer counts only when that
// interface is chosen again, and resolved's servers always come first.
TEST(LinuxNetworkProbePhysical, NetworkManagerIsAskedBesideTheReadingsAboutTheLastInterface) {
  ProbeRig rig;
  addSysfsInterface(rig.sysfs, "eth1", "1\n", true);
  LinuxNetworkProbe probe = rig.make();
  const CommandResult noBus{1, "", "Failed to connect to bus"};
  const std::vector<std::string> askEth0{"-g", "IP4.DNS", "device", "show", "eth0"};
  const std::vector<std::string> askEth1{"-g", "IP4.DNS", "device", "show", "eth1"};
  // Steps build on each other: the interface and the source of the servers in one decide whether
  // nmcli is asked in advance in the next.
  struct Step {
    const char* name;
    bool onEth1;
    bool resolved;                                // busctl answers
    std::vector<std::string> answers;             // nmcli's answers, in the order asked
    std::vector<std::vector<std::string>> asked;  // nmcli's runs, in order
    const char* servers;
  };
  // The first step needs no run of failures to reach NetworkManager, since the cache was empty
  // from the start. In the third, nmcli is asked about eth0 in advance and then about eth1, and
  // the first answer must not show up. In the fourth the advance question is already out when
  // resolved answers; its result is ignored, which ends the advance questions for the fifth.
  const Step steps[] = {
      {"first: asked after the readings", false, false, {"192.0.2.53\n"}, {askEth0}, "192.0.2.53"},
      {"again on eth0: asked beside them", false, false, {"192.0.2.54\n"}, {askEth0}, "192.0.2.54"},
      {"on eth1: the guess is not used",
       true,
       false,
       {"192.0.2.55\n", "198.51.100.53\n"},
       {askEth0, askEth1},
       "198.51.100.53"},
      {"resolved is back: it wins", true, true, {"198.51.100.54\n"}, {askEth1}, "1.1.1.1"},
      {"then NetworkManager is not asked", true, true, {}, {}, "1.1.1.1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.onEth1 ? rig.otherIP() : rig.goodIP();
    rig.runner->answer(step.resolved ? CommandResult{0, R"({"data":[[0,2,[1,1,1,1]]]})", ""}
                                     : noBus);
    // Queued after the three readings in either case, because the advance command comes last in
    // its batch and a later question follows the batch.
    for (const std::string& answer : step.answers) rig.runner->answer({0, answer, ""});
    const std::size_t before = rig.runner->calls().size();
    const auto network = probe.physicalNetwork();
    ASSERT_TRUE(network);
    EXPECT_EQ(network->interface, step.onEth1 ? "eth1" : "eth0");
    EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{address(step.servers)});
    const auto calls = rig.runner->calls();
    std::vector<std::vector<std::string>> asked;
    // Filtering by program leaves nmcli's runs in order, so both the number of questions and the
    // interface in each are compared.
    for (std::size_t index = before; index < calls.size(); ++index)
      if (calls[index].executable == "/usr/bin/nmcli") asked.push_back(calls[index].arguments);
    EXPECT_EQ(asked, step.asked);
    // Two `ip` runs and one busctl run in each step, as no change callback is set, plus the nmcli
    // runs: five in the third step.
    EXPECT_EQ(calls.size() - before, 3 + step.asked.size());
  }
}

// The network is told early, as soon as the addresses, routes and resolved
// have answered, while NetworkManager is still asked for its servers; the
// whole answer follows with them. A router that only NetworkManager knows
// waits for the whole answer.
TEST(LinuxNetworkProbePhysical, TheNetworkIsToldBeforeResolvedOrNetworkManagerGiveItsServers) {
  ProbeRig rig;
  LinuxNetworkProbe probe = rig.make();
  const CommandResult noBus{1, "", "Failed to connect to bus"};
  // `told` and runsBeforeTold are separate so that a case without an early answer differs from one
  // told before the first command.
  struct Case {
    const char* name;
    bool resolved;                      // busctl answers 1.1.1.1
    bool defaultRoute;                  // else the router comes from nmcli
    std::vector<std::string> answers;   // nmcli's answers, in the order asked
    bool told;                          // `early` is told at all
    std::size_t runsBeforeTold;         // commands run when it is told
    std::vector<const char*> earlyDNS;  // the servers `early` gets
    const char* servers;                // the whole answer's
    std::optional<const char*> router;  // the whole answer's (and early's)
  };
  // One probe goes through the cases in this order. The second asks nmcli beside the readings
  // because the first took its servers from there. In the third nmcli is asked in advance once
  // more with no answer queued; that does not matter, since resolved's servers are used. In the
  // last its one answer is the gateway, not a server.
  const Case cases[] = {
      {"NetworkManager asked after the readings",
       false,
       true,
       {"192.0.2.53\n"},
       true,
       2,
       {},
       "192.0.2.53",
       "192.0.2.1"},
      {"NetworkManager asked beside the readings",
       false,
       true,
       {"192.0.2.54\n"},
       true,
       2,
       {},
       "192.0.2.54",
       "192.0.2.1"},
      {"resolved answers: told before its servers",
       true,
       true,
       {},
       true,
       2,
       {},
       "1.1.1.1",
       "192.0.2.1"},
      {"router from NetworkManager: not told",
       true,
       false,
       {"192.0.2.9\n"},
       false,
       0,
       {},
       "1.1.1.1",
       "192.0.2.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.defaultRoute ? rig.goodIP() : rig.withoutDefaultRoute();
    rig.runner->answer(c.resolved ? CommandResult{0, R"({"data":[[0,2,[1,1,1,1]]]})", ""} : noBus);
    for (const std::string& answer : c.answers) rig.runner->answer({0, answer, ""});
    const std::size_t before = rig.runner->calls().size();
    std::optional<PhysicalNetwork> early;
    std::size_t runsWhenTold = 0;
    int told = 0;
    // Notes the commands run up to this moment. Two means that both `ip` readings were in and
    // neither resolved nor NetworkManager had been waited for.
    const auto network = probe.physicalNetworkRoutingFirst([&](const PhysicalNetwork& known) {
      early = known;
      runsWhenTold = rig.runner->calls().size() - before;
      ++told;
    });
    ASSERT_TRUE(network);
    EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{address(c.servers)});
    EXPECT_EQ(network->router, address(*c.router));
    // Told at most once per look, even when the `ip` readings and the servers arrive separately.
    EXPECT_EQ(told, c.told ? 1 : 0);
    // Without an early answer there is nothing further to compare.
    if (!c.told) continue;
    ASSERT_TRUE(early);
    EXPECT_EQ(runsWhenTold, c.runsBeforeTold);
    // Apart from the servers, the early network has to agree with the final one, since callers may
    // act on it before the rest is known.
    EXPECT_EQ(early->interface, network->interface);
    EXPECT_EQ(early->address, network->address);
    EXPECT_EQ(early->subnet, network->subnet);
    EXPECT_EQ(early->router, network->router);
    std::vector<IPv4Address> earlyDNS;
    for (const char* server : c.earlyDNS) earlyDNS.push_back(address(server));
    EXPECT_EQ(early->dnsServers, earlyDNS);
  }
}

TEST(LinuxNetworkProbeNetworkManager, AbsentNmcliRunsNothing) {
  ProbeRig rig;
  // Has to come before make, which copies the tools.
  rig.tools.nmcli.reset();
  LinuxNetworkProbe probe = rig.make();
  // With no nmcli both questions end before a command is built, and the caller gets the same
  // result as from an nmcli that knows nothing.
  EXPECT_EQ(probe.nmGateway("eth0"), std::nullopt);
  EXPECT_TRUE(probe.nmDNS("eth0").empty());
  EXPECT_TRUE(rig.runner->calls().empty());
}

TEST(LinuxNetworkProbeCommands, PingArguments) {
  ProbeRig rig;
  LinuxNetworkProbe probe = rig.make();
  // One answer for two pings: the second gets no output with a time in it and has to give no value
  // rather than zero.
  rig.runner->answer({0, "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.42 ms\n", ""});
  EXPECT_EQ(probe.ping(address("192.0.2.1"), std::nullopt), 0.42);
  EXPECT_FALSE(probe.ping(address("192.0.2.1"), "eth0"));
  const auto calls = rig.runner->calls();
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"-n", "-c", "1", "-W", "2", "192.0.2.1"}));
  // With an interface, -I and its name go before the address, which stays last.
  EXPECT_EQ(calls[1].arguments,
            (std::vector<std::string>{"-n", "-c", "1", "-W", "2", "-I", "eth0", "192.0.2.1"}));
  EXPECT_EQ(calls[0].executable, "/usr/bin/ping");
}

// Ten routes of which the first three count: a default route over another virtual link and the two
// halves over tun9.
TEST(LinuxNetworkProbeForeignRoutes, OnlyFullTunnelsOverOtherVirtualLinks) {
  ProbeRig rig;
  LinuxNetworkProbe probe = rig.make();
  // The defaults describe a plain unscoped link route, so a row shows just what is special about
  // it. The network has to be valid, as the checked result is dereferenced.
  const auto route = [](const char* network, int prefix, const char* interface, bool scoped = false,
                        KernelRoute::Kind kind = KernelRoute::Kind::link) {
    KernelRoute r;
    r.destination = *IPv4Network::checked(address(network), prefix);
    r.interface = interface;
    r.isScoped = scoped;
    r.kind = kind;
    return r;
  };
  RoutingTable table;
  // From the fourth on, each entry fails on one ground: a physical interface, loopback, an
  // interface passed as the program's own, a scoped route, a reject route, and two prefixes of
  // length 2 that cover a quarter each.
  table.entries = {route("0.0.0.0", 0, "wg-other"),
                   route("0.0.0.0", 1, "tun9"),
                   route("128.0.0.0", 1, "tun9"),
                   route("0.0.0.0", 0, "eth0"),
                   route("0.0.0.0", 0, "lo"),
                   route("0.0.0.0", 0, "pelorin0"),
                   route("0.0.0.0", 0, "wg-other", true),
                   route("0.0.0.0", 0, "tun8", false, KernelRoute::Kind::reject),
                   route("0.0.0.0", 2, "tun7"),
                   route("64.0.0.0", 2, "tun7")};
  const auto foreign = probe.foreignVPNRoutes(table, {"pelorin0"});
  ASSERT_EQ(foreign.size(), 3u);
  // Results keep the table's order, so index 1 is the lower half and index 2 the upper one.
  EXPECT_EQ(foreign[0].interface, "wg-other");
  EXPECT_EQ(foreign[1].destination.prefixLength(), 1);
  EXPECT_EQ(foreign[2].destination.address(), address("128.0.0.0"));
}

}  // namespace
}  // namespace pelorin::linux_network_probe_test
