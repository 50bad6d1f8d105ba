#include "platform-linux/network/linux_network_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "core/platform/dns_managing.h"
#include "core/routing/exit_system_settings.h"
#include "core/text/l10n.h"
#include "platform-linux/network/network_test_support.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/fake_system_tool.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/requirements.h"

namespace pelorin::linux_network_settings_test {
namespace {

// The kernel switches as a map from path to value; a path missing from it
// cannot be read or written.
class MapSysctl final : public SysctlAccessing {
 public:
  // Gives the stored text untrimmed, so the map must hold values as ProcSysctl would return them,
  // without a newline.
  std::optional<std::string> read(const std::string& path) override {
    const auto found = values.find(path);
    if (found == values.end() || !readable) return std::nullopt;
    return found->second;
  }
  bool write(const std::string& path, const std::string& value) override {
    // Noted before the refusal below, so an empty `writes` proves that no write was even tried.
    writes.push_back(path + "=" + value);
    if (!values.count(path) || !writable) return false;
    // Stores "1\n" as "1", so a later read gives what the real file gives after trimming. Without
    // a newline, find returns npos and the whole value is kept.
    values[path] = value.substr(0, value.find('\n'));
    return true;
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> writes;
  // Each flag fails its operation for all paths at once; to fail a single interface, leave its
  // path out of `values`.
  bool readable = true;
  bool writable = true;
};

// Holds what the settings work on. The log callback from `make` captures the rig's address, so the
// rig must outlive the settings and stay where it is.
struct SettingsRig {
  SettingsRig() {
    addSysfsInterface(sysfs, "eth0", "1\n", true);
    addSysfsInterface(sysfs, "wlan0", "1\n", true, true);
    // wg0 and lo are there to be left out: the services test expects only eth0 and wlan0.
    addSysfsInterface(sysfs, "wg0", "65534\n", false);
    addSysfsInterface(sysfs, "lo", "772\n", false);
    // eth0 starts with IPv6 off and wlan0 with it on, so one rig covers a real switch-on and a
    // write that changes nothing.
    sysctl->values = {{"/conf/eth0/disable_ipv6", "1"}, {"/conf/wlan0/disable_ipv6", "0"}};
  }
  // The clock and pause stay at their defaults here, real time and a real sleep; tests that depend
  // on either build the settings themselves.
  LinuxNetworkSettings make(std::optional<std::string> nmcli = "/usr/bin/nmcli") {
    return LinuxNetworkSettings(LinuxInterfaceClassifier{sysfs.path().string(), {}}, sysctl,
                                "/conf", runner, LinuxTools{.ip = "/usr/sbin/ip", .nmcli = nmcli},
                                [this](const std::string& line) { log.push_back(line); });
  }
  testlab::TempDirectory sysfs;
  std::shared_ptr<MapSysctl> sysctl = std::make_shared<MapSysctl>();
  std::shared_ptr<testlab::FakeCommandRunner> runner =
      std::make_shared<testlab::FakeCommandRunner>();
  std::vector<std::string> log;
};

TEST(LinuxNetworkSettings, ServicesArePhysicalInterfacesAndDNSIsNoService) {
  SettingsRig rig;
  auto settings = rig.make();
  EXPECT_EQ(settings.services(), (std::vector<NetworkServiceInfo>{{"eth0", "eth0", true, true},
                                                                  {"wlan0", "wlan0", true, true}}));
  // Checked on the type, so the test fails as soon as the class takes on that interface, whatever
  // its methods would return.
  EXPECT_FALSE((std::is_base_of_v<ServiceDNSServers, LinuxNetworkSettings>))
      << "a service has no DNS servers of its own here";
  EXPECT_TRUE(settings.isLinux());
  EXPECT_FALSE(settings.proxyBypass());
  PhysicalNetwork network;
  network.interface = "wlan0";
  EXPECT_EQ(settings.serviceName(network), "wlan0");
  // The value has to come back through performWork, which runs the work before it returns.
  EXPECT_EQ(settings.perform([] { return 7; }), 7);
  EXPECT_TRUE(rig.runner->calls().empty());
}

TEST(LinuxNetworkSettings, ReadsTheSwitchAndNeverTakesAFailedReadForOff) {
  SettingsRig rig;
  auto settings = rig.make();
  EXPECT_EQ(settings.ipv6Setting("wlan0"), IPv6Setting::automatic());
  EXPECT_EQ(settings.ipv6Setting("eth0"), IPv6Setting::off());
  // eth1 has no entry in the map, which stands for a file that does not exist.
  EXPECT_EQ(settings.ipv6Setting("eth1"), std::nullopt) << "no such switch";
  // wlan0 read as automatic above; the same switch must now give none and not off.
  rig.sysctl->readable = false;
  EXPECT_EQ(settings.ipv6Setting("wlan0"), std::nullopt);
  // Empty, the two directory names, one with a slash, and one of 16 characters, one more than
  // Linux allows for an interface name.
  for (const char* name : {"", ".", "..", "a/b", "abcdefghijklmnop"}) {
    EXPECT_EQ(settings.ipv6Setting(name), std::nullopt) << name;
    EXPECT_FALSE(settings.setIPv6(name, IPv6Setting::off())) << name;
  }
  // The map notes refused writes too, so this shows that the bad names were turned away before any
  // path was written.
  EXPECT_TRUE(rig.sysctl->writes.empty());
}

TEST(LinuxNetworkSettings, SwitchingIPv6BackOnAsksNetworkManagerToReapply) {
  struct Case {
    std::string interface;
    IPv6Setting wanted;
    std::optional<std::string> nmcli;
    std::string written;
    bool reapplied;
  };
  // A reapply needs three things together: eth0, whose switch reads 1, a setting other than off,
  // and an nmcli path. Each row after the second lacks at least one of them.
  const Case cases[] = {
      {"eth0", IPv6Setting::automatic(), "/usr/bin/nmcli", "0\n", true},
      {"eth0", IPv6Setting::linkLocal(), "/usr/bin/nmcli", "0\n", true},
      {"eth0", IPv6Setting::automatic(), std::nullopt, "0\n", false},
      {"wlan0", IPv6Setting::automatic(), "/usr/bin/nmcli", "0\n", false},
      {"wlan0", IPv6Setting::off(), "/usr/bin/nmcli", "1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface + " " + c.written);
    // A new rig per case, because a write changes the map: eth0 would read 0 in the second case
    // and ask for no reapply.
    SettingsRig rig;
    auto settings = rig.make(c.nmcli);
    EXPECT_TRUE(settings.setIPv6(c.interface, c.wanted));
    EXPECT_EQ(rig.sysctl->writes,
              std::vector<std::string>{"/conf/" + c.interface + "/disable_ipv6=" + c.written});
    if (c.reapplied) {
      ASSERT_EQ(rig.runner->calls().size(), 1u);
      EXPECT_EQ(rig.runner->calls()[0],
                (testlab::FakeCommandRunner::Call{
                    "/usr/bin/nmcli", {"device", "reapply", c.interface}, 5}));
    } else {
      EXPECT_TRUE(rig.runner->calls().empty());
    }
  }
  SettingsRig failing;
  // Status 10 is none of those the code singles out, so nmcli's own words must end up in the log.
  failing.runner->answer({10, "", "Error: Device 'eth0' not found."});
  auto settings = failing.make();
  EXPECT_TRUE(settings.setIPv6("eth0", IPv6Setting::automatic()))
      << "a failed reapply changes no result";
  EXPECT_EQ(failing.log,
            std::vector<std::string>{
                "IPv6 eth0: NetworkManager не переприменил настройки: Error: Device 'eth0' not "
                "found."});
  // A refused write must show in the result, unlike the refused reapply above.
  failing.sysctl->writable = false;
  EXPECT_FALSE(settings.setIPv6("wlan0", IPv6Setting::off()));
}

// nmcli as it answers (its stand-in, checked against the real program's
// answers): whatever NetworkManager made of the reapply is in the service's
// log, and only a device it does not know is a failure; what it does not
// put back the service does, and says so (putBackIPv6SetUp). Nothing
// promises a router advertisement here: whether one comes is the link's.
TEST(LinuxNetworkSettings, TheLogSaysWhatNetworkManagerMadeOfTheReapply) {
  PELORIN_REQUIRE_TOOL("python3");
  struct Case {
    const char* what;
    const char* world;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"managed",
       R"({"devices": {"eth0": {"managed": true}}})",
       {"IPv6 eth0: NetworkManager переприменил настройки устройства"}},
      {"not managed",
       R"({"devices": {"eth0": {"managed": false, "path": 4}}})",
       {"IPv6 eth0: NetworkManager не управляет устройством"}},
      {"not running",
       R"({"running": false, "devices": {"eth0": {}}})",
       {"IPv6 eth0: NetworkManager не запущен"}},
      {"unknown device",
       R"({"devices": {}})",
       {"IPv6 eth0: NetworkManager не переприменил настройки: Error: Device 'eth0' not found."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRig rig;
    testlab::FakeSystemTool nmcli("nmcli");
    nmcli.setState(JSONValue::parse(c.world));
    std::vector<std::string> log;
    LinuxNetworkSettings settings(LinuxInterfaceClassifier{rig.sysfs.path().string(), {}},
                                  rig.sysctl, "/conf", std::make_shared<PosixCommandRunner>(),
                                  LinuxTools{.nmcli = nmcli.path()},
                                  [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(settings.setIPv6("eth0", IPv6Setting::automatic()));
    EXPECT_EQ(nmcli.commandLines(), std::vector<std::string>{"device reapply eth0"});
    EXPECT_EQ(log, c.log);
  }
}

// What `ip` lists of a link after its IPv6 came back on: the link-local
// address only, and the kernel's routes.
constexpr const char* kBareAddresses =
    R"([{"ifname":"eth0","addr_info":[{"family":"inet6","local":"fe80::1","prefixlen":64,)"
    R"("scope":"link","valid_life_time":4294967295,"preferred_life_time":4294967295}]}])";
constexpr const char* kBareRoutes =
    R"([{"type":"1","dst":"fe80::/64","table":"254","protocol":"2","metric":256,"flags":[]}])";

// Two addresses and two routes, none of them in the bare listings above. The second address ends
// at fixed moments, 3600 s (valid) and 1800 s (preferred) after `listed`; the first has no end.
IPv6LinkSetUp staticSetUp(TimePoint listed) {
  IPv6LinkSetUp setUp;
  setUp.addresses = {{"2001:db8:1::2", 64, std::nullopt, std::nullopt, {}},
                     {"2001:db8:9::5", 128, listed + Seconds(3600), listed + Seconds(1800), {}}};
  IPv6KeptRoute gateway;
  gateway.destination = "default";
  gateway.gateway = "2001:db8:1::1";
  gateway.protocol = 3;
  // A copy, so both routes share gateway and protocol and differ in destination, table and source.
  IPv6KeptRoute sourced = gateway;
  sourced.destination = "2001:db8:60::/48";
  sourced.table = 100;
  sourced.source = "2001:db8:1::2";
  // Both have a gateway, so partitioning leaves them in this order and the sourced route is tried
  // first. The scripted answers below count on that.
  setUp.routes = {sourced, gateway};
  return setUp;
}

TEST(LinuxNetworkSettings, PutsBackWhatIsMissingWithWhatIsLeftOfItsLifetimes) {
  SettingsRig rig;
  const TimePoint listed = fromSecondsSince1970(1'800'000'000);
  // 600 s after the listing: of the 3600 and 1800 seconds, 3000 and 1200 are left, as the second
  // addition must say.
  TimePoint clock = listed + Seconds(600);
  std::vector<Seconds> pauses;
  LinuxNetworkSettings settings(
      LinuxInterfaceClassifier{rig.sysfs.path().string(), {}}, rig.sysctl, "/conf", rig.runner,
      LinuxTools{.ip = "/usr/sbin/ip", .nmcli = std::nullopt},
      [&](const std::string& line) { rig.log.push_back(line); }, [&] { return clock; },
      [&](Seconds pause) { pauses.push_back(pause); });
  // The first two answers are the one listing that all four items are compared with.
  rig.runner->answer({0, kBareAddresses, ""});
  rig.runner->answer({0, kBareRoutes, ""});
  rig.runner->answer({0, "", ""});                                // the address
  rig.runner->answer({2, "", "RTNETLINK answers: File exists"});  // the lease came back meanwhile
  rig.runner->answer({2, "", "Error: Invalid source address."});  // still in its detection
  // The first look while waiting: the source is listed but tentative, so the code pauses once and
  // looks again.
  const std::string settling =
      R"([{"addr_info":[{"family":"inet6","local":"2001:db8:1::2","prefixlen":64,)"
      R"("scope":"global","tentative":true}]}])";
  rig.runner->answer({0, settling, ""});
  rig.runner->answer({0, kBareRoutes, ""});
  // The second look has no `tentative` mark, so the wait ends here. Each look also takes a route
  // answer, although only the addresses matter to it.
  rig.runner->answer(
      {0, R"([{"addr_info":[{"family":"inet6","local":"2001:db8:1::2","prefixlen":64}]}])", ""});
  rig.runner->answer({0, kBareRoutes, ""});
  rig.runner->answer({0, "", ""});  // the sourced route, once the address settled
  rig.runner->answer({0, "", ""});  // the default route

  using Outcome = IPv6PutBack::Outcome;
  const std::vector<IPv6PutBack> results = settings.putBackIPv6SetUp("eth0", staticSetUp(listed));
  // Two addresses, then two routes; the set-up holds no advertised addresses, which would come
  // between them.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].outcome, Outcome::putBack);
  EXPECT_EQ(results[1].outcome, Outcome::cameBack);
  EXPECT_EQ(results[2].what, "2001:db8:60::/48 via 2001:db8:1::1 table 100");
  EXPECT_EQ(results[2].outcome, Outcome::putBack);
  EXPECT_EQ(results[3].what, "default via 2001:db8:1::1");
  EXPECT_EQ(results[3].outcome, Outcome::putBack);
  EXPECT_EQ(pauses.size(), 1u) << "one pause while the source was tentative";

  std::vector<std::vector<std::string>> additions;
  for (const auto& call : rig.runner->calls()) {
    EXPECT_EQ(call.executable, "/usr/sbin/ip");
    // The third argument tells additions from listings, so the listings made while waiting are not
    // counted.
    if (call.arguments[2] == "add") additions.push_back(call.arguments);
  }
  // Four items but five additions, because the sourced route is run twice.
  ASSERT_EQ(additions.size(), 5u);
  EXPECT_EQ(additions[0],
            (std::vector<std::string>{"-6", "address", "add", "2001:db8:1::2/64", "dev", "eth0"}));
  EXPECT_EQ(additions[1],
            (std::vector<std::string>{"-6", "address", "add", "2001:db8:9::5/128", "dev", "eth0",
                                      "valid_lft", "3000", "preferred_lft", "1200"}));
  // The retry reuses the arguments built for the first run, so they must be equal.
  EXPECT_EQ(additions[2], additions[3]) << "the sourced route, tried again";
  // staticSetUp sets neither table nor metric for this route, so 254 and 1024 are the values used
  // when none is given.
  EXPECT_EQ(additions[4], (std::vector<std::string>{"-6", "route", "add", "default", "via",
                                                    "2001:db8:1::1", "dev", "eth0", "table", "254",
                                                    "metric", "1024", "proto", "3"}));
  EXPECT_EQ(rig.log, (std::vector<std::string>{
                         "IPv6 службы «eth0»: адрес 2001:db8:1::2/64 возвращён",
                         "IPv6 службы «eth0»: адрес 2001:db8:9::5/128 вернулся сам",
                         "IPv6 службы «eth0»: маршрут 2001:db8:60::/48 via 2001:db8:1::1 "
                         "table 100 возвращён",
                         "IPv6 службы «eth0»: маршрут default via 2001:db8:1::1 возвращён",
                     }));
}

// A router advertisement's default route of the same metric stood beside
// the static one before; the kernel refuses to add the static one beside
// it ("File exists") but takes it as an append. The advertisement may be
// there at once, or come between the listing and the addition.
TEST(LinuxNetworkSettings, AStaticRouteGoesBackBesideARouterAdvertisementsOne) {
  // Same destination, table and metric as the static route, but with protocol 9 and another
  // gateway: it stands in the static route's place without being the same route.
  const std::string advertised =
      R"([{"type":"1","dst":"default","gateway":"fe80::1","table":"254","protocol":"9",)"
      R"("metric":1024,"flags":[],"pref":"medium"}])";
  IPv6LinkSetUp setUp;
  IPv6KeptRoute gateway;
  gateway.destination = "default";
  gateway.gateway = "2001:db8:1::1";
  // No addresses are kept, so the first command after the listing is already the route's.
  setUp.routes = {gateway};
  // What each run of ip did: listed the link, or added ("-6 route add").
  const auto verbsOf = [](const testlab::FakeCommandRunner& runner) {
    std::vector<std::string> verbs;
    for (const auto& call : runner.calls()) {
      // Additions start with "-6" and listings do not, which is enough to tell them apart.
      const bool listing = call.arguments[0] != "-6";
      verbs.push_back(listing ? "list" : call.arguments[1] + " " + call.arguments[2]);
    }
    return verbs;
  };
  {
    SCOPED_TRACE("there at once");
    SettingsRig rig;
    auto settings = rig.make(std::nullopt);
    rig.runner->answer({0, kBareAddresses, ""});
    rig.runner->answer({0, advertised, ""});
    rig.runner->answer({0, "", ""});
    const std::vector<IPv6PutBack> results = settings.putBackIPv6SetUp("eth0", setUp);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, IPv6PutBack::Outcome::putBack);
    // The advertised route was in the first listing, so the append comes at once, with no refused
    // add before it.
    EXPECT_EQ(verbsOf(*rig.runner), (std::vector<std::string>{"list", "list", "route append"}));
  }
  {
    SCOPED_TRACE("come meanwhile");
    SettingsRig rig;
    auto settings = rig.make(std::nullopt);
    rig.runner->answer({0, kBareAddresses, ""});
    rig.runner->answer({0, kBareRoutes, ""});
    // The first listing had no default route, so a plain add is tried. Its refusal leads to a
    // second listing, which now shows the advertised route, and then to the append.
    rig.runner->answer({2, "", "RTNETLINK answers: File exists"});
    rig.runner->answer({0, kBareAddresses, ""});
    rig.runner->answer({0, advertised, ""});
    rig.runner->answer({0, "", ""});
    const std::vector<IPv6PutBack> results = settings.putBackIPv6SetUp("eth0", setUp);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, IPv6PutBack::Outcome::putBack);
    EXPECT_EQ(verbsOf(*rig.runner), (std::vector<std::string>{"list", "list", "route add", "list",
                                                              "list", "route append"}));
  }
  {
    // Another static route in its place is someone's own: not joined to it.
    SCOPED_TRACE("someone else's");
    SettingsRig rig;
    auto settings = rig.make(std::nullopt);
    rig.runner->answer({0, kBareAddresses, ""});
    rig.runner->answer({0, kBareRoutes, ""});
    rig.runner->answer({2, "", "RTNETLINK answers: File exists"});
    rig.runner->answer({0, kBareAddresses, ""});
    // Another gateway makes it a different route, and protocol 3 instead of 9 keeps it from
    // counting as advertised. Neither "came back" nor an append applies, so the refusal stands.
    rig.runner->answer(
        {0,
         R"([{"type":"1","dst":"default","gateway":"2001:db8:1::9","table":"254","protocol":"3",)"
         R"("metric":1024,"flags":[]}])",
         ""});
    const std::vector<IPv6PutBack> results = settings.putBackIPv6SetUp("eth0", setUp);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, IPv6PutBack::Outcome::failed);
    // The reason is the text of the refused add; the listing made after it does not replace it.
    EXPECT_EQ(results[0].reason, "RTNETLINK answers: File exists");
  }
}

TEST(LinuxNetworkSettings, WhatCannotBePutBackIsNamedWithItsReason) {
  SettingsRig rig;
  const TimePoint listed = fromSecondsSince1970(1'800'000'000);
  LinuxNetworkSettings settings(
      LinuxInterfaceClassifier{rig.sysfs.path().string(), {}}, rig.sysctl, "/conf", rig.runner,
      LinuxTools{.ip = "/usr/sbin/ip", .nmcli = std::nullopt},
      [&](const std::string& line) { rig.log.push_back(line); },
      [&] { return listed + Seconds(3601); }, [](Seconds) {});
  rig.runner->answer({1, "", "Cannot find device \"eth0\""});  // the listing: counts as missing
  rig.runner->answer({1, "", "Cannot find device \"eth0\""});
  rig.runner->answer({2, "", "RTNETLINK answers: Permission denied"});  // the address
  // These words name neither an invalid source address nor an existing route, so there is no wait,
  // retry or new listing: one answer per route is enough.
  rig.runner->answer({2, "", "Error: Nexthop has invalid gateway."});   // the sourced route
  rig.runner->answer({2, "", "Error: Nexthop has invalid gateway."});   // the default route
  const std::vector<IPv6PutBack> results = settings.putBackIPv6SetUp("eth0", staticSetUp(listed));
  EXPECT_EQ(rig.log,
            (std::vector<std::string>{
                "IPv6 службы «eth0»: не удалось вернуть адрес 2001:db8:1::2/64: RTNETLINK "
                "answers: Permission denied",
                "IPv6 службы «eth0»: адрес 2001:db8:9::5/128 не возвращён: его срок истёк, пока "
                "IPv6 был выключен",
                "IPv6 службы «eth0»: не удалось вернуть маршрут 2001:db8:60::/48 via "
                "2001:db8:1::1 table 100: Error: Nexthop has invalid gateway.",
                "IPv6 службы «eth0»: не удалось вернуть маршрут default via 2001:db8:1::1: Error: "
                "Nexthop has invalid gateway.",
            }));
  EXPECT_EQ(results.size(), 4u);
  // Two for the listing, one for the first address and two for the routes. The expired address
  // still has its place among the four results.
  EXPECT_EQ(rig.runner->calls().size(), 5u) << "nothing is run for the lease that ran out";
}

TEST(LinuxNetworkSettings, AnExitLeavesAnUnreadableSwitchAloneAndBacksUpNothingFalse) {
  SettingsRig rig;
  // Without its entry the switch can be neither read nor written, while eth0 is still listed as a
  // service.
  rig.sysctl->values.erase("/conf/eth0/disable_ipv6");  // eth0's switch cannot be read
  auto settings = rig.make();
  Ledger ledger;
  const auto lines = ExitSystemSettings::apply({}, settings, nullptr, ledger);
  // eth0 must not appear at all: an entry made from a failed read would later be restored as if it
  // had been true.
  EXPECT_EQ(ledger.ipv6Backup,
            (std::map<std::string, IPv6Setting>{{"wlan0", IPv6Setting::automatic()}}));
  // Refused writes are noted as well, so this shows that eth0's switch was not even tried.
  EXPECT_EQ(rig.sysctl->writes, std::vector<std::string>{"/conf/wlan0/disable_ipv6=1\n"});
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), tr("не удалось выключить IPv6 службы «%@»", "eth0")),
      lines.end());
  // Cleared so that the check below sees only what the restore writes.
  rig.sysctl->writes.clear();
  ExitSystemSettings::restore(settings, nullptr, ledger);
  EXPECT_EQ(rig.sysctl->writes, std::vector<std::string>{"/conf/wlan0/disable_ipv6=0\n"})
      << "only what was read and switched is put back";
}

}  // namespace
}  // namespace pelorin::linux_network_settings_test
