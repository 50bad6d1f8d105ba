// The Linux network platform in the routed lab: the client's veth stands
// for the physical interface ("assume physical"), the router is its
// router, and the fake nmcli stands for NetworkManager.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform-linux/network/linux_network_probe.h"
#include "platform-linux/network/linux_network_settings.h"
#include "platform-linux/network/netlink_change_watcher.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/fake_system_tool.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/router_advertiser.h"
#include "testlab/static_ipv6.h"
#include "testlab/test_files.h"
#include "testlab/thread_count.h"
#include "testlab/wait_until.h"

namespace pelorin::network_lab_test {
namespace {

using testlab::RoutedLab;

LinuxInterfaceClassifier assumedPhysical() {
  return LinuxInterfaceClassifier{"/sys/class/net", {RoutedLab::clientInterface}};
}

TEST(NetworkLab, PhysicalNetworkOfTheClient) {
  PELORIN_REQUIRE_TOOL("python3");
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  RoutedLab lab;
  testlab::FakeSystemTool nmcli("nmcli");
  nmcli.setState(
      {{"devices", {{"client0", {{"IP4.DNS", {"192.0.2.1"}}, {"IP4.GATEWAY", "192.0.2.1"}}}}}});
  LinuxTools tools;
  tools.busctl = "/bin/false";  // no systemd-resolved in the lab: DNS comes from NetworkManager
  tools.nmcli = nmcli.path();
  std::vector<std::string> log;
  LinuxNetworkProbe probe(std::make_shared<PosixCommandRunner>(), tools, assumedPhysical(),
                          [&](const std::string& line) { log.push_back(line); });
  std::optional<PhysicalNetwork> network;
  lab.client().run([&] { network = probe.physicalNetwork(); });
  ASSERT_TRUE(network) << ::testing::PrintToString(log);
  EXPECT_EQ(network->interface, "client0");
  EXPECT_EQ(network->address, RoutedLab::clientAddress);
  EXPECT_EQ(network->subnet, (IPv4Subnet{RoutedLab::clientAddress, 24}));
  EXPECT_EQ(network->router, RoutedLab::routerClientAddress);
  EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{RoutedLab::routerClientAddress});
  EXPECT_EQ(nmcli.commandLines(), std::vector<std::string>{"-g IP4.DNS device show client0"})
      << "the router came from the kernel's default route";
  bool reaches = false;
  lab.client().run(
      [&] { reaches = probe.ping(RoutedLab::serverAddress, std::string("client0")).has_value(); });
  EXPECT_TRUE(reaches);
}

TEST(NetworkLab, IPv6SwitchThroughTheRealSysctl) {
  PELORIN_REQUIRE_TOOL("python3");
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  RoutedLab lab;
  testlab::FakeSystemTool nmcli("nmcli");
  nmcli.setState({{"devices", {{"client0", JSONValue::object()}}}});
  LinuxNetworkSettings settings(assumedPhysical(), std::make_shared<ProcSysctl>(),
                                "/proc/sys/net/ipv6/conf", std::make_shared<PosixCommandRunner>(),
                                LinuxTools{.nmcli = nmcli.path()}, [](const std::string&) {});
  lab.client().run([&] {
    ASSERT_EQ(settings.ipv6Setting("client0"), IPv6Setting::automatic());
    ASSERT_TRUE(settings.setIPv6("client0", IPv6Setting::off()));
    EXPECT_EQ(settings.ipv6Setting("client0"), IPv6Setting::off());
    EXPECT_TRUE(nmcli.invocations().empty());
    ASSERT_TRUE(settings.setIPv6("client0", IPv6Setting::automatic()));
    EXPECT_EQ(settings.ipv6Setting("client0"), IPv6Setting::automatic());
    EXPECT_EQ(settings.ipv6Setting("absent0"), std::nullopt);
  });
  EXPECT_EQ(nmcli.commandLines(), std::vector<std::string>{"device reapply client0"});
  // The switch in the router's namespace was never touched.
  EXPECT_EQ(lab.router().execOrThrow({"cat", "/proc/sys/net/ipv6/conf/router0/disable_ipv6"}),
            "0\n");
}

// The real kernel drops a link's whole IPv6 set-up with its switch and
// makes again only its own and a router advertisement's: what the link held
// otherwise is read before, put back after, and the link ends as it began.
TEST(NetworkLab, ALinksIPv6SetUpOutlivesItsSwitch) {
  PELORIN_REQUIRE_TOOL("python3");
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  PELORIN_REQUIRE_TOOL("radvd");
  RoutedLab lab;
  testlab::StaticIPv6::give(lab);
  // The link takes advertisements too: their address comes back by itself.
  lab.client().execOrThrow({"sysctl", "-qw", "net.ipv6.conf.client0.accept_ra=1"});
  testlab::RouterAdvertiser advertiser(lab.router(), RoutedLab::routerClientInterface,
                                       "2001:db8:a::/64");
  const auto advertised = [&] {
    return testlab::StaticIPv6::dump(lab.client(), "client0").find("2001:db8:a:") !=
           std::string::npos;
  };
  ASSERT_TRUE(testlab::waitUntil(advertised)) << advertiser.log();
  ASSERT_TRUE(testlab::waitUntil([&] {
    return lab.client().execOrThrow({"ip", "-6", "address"}).find("tentative") == std::string::npos;
  }));
  const std::string before = testlab::StaticIPv6::dump(lab.client(), "client0");

  testlab::FakeSystemTool nmcli("nmcli");
  nmcli.setState(JSONValue::parse(R"({"devices": {"client0": {"managed": false, "path": 2}}})"));
  std::vector<std::string> log;
  LinuxNetworkSettings settings(assumedPhysical(), std::make_shared<ProcSysctl>(),
                                "/proc/sys/net/ipv6/conf", std::make_shared<PosixCommandRunner>(),
                                LinuxTools{.nmcli = nmcli.path()},
                                [&](const std::string& line) { log.push_back(line); });
  std::optional<IPv6LinkSetUp> setUp;
  std::vector<IPv6PutBack> results;
  std::string whileOff;
  lab.client().run([&] {
    setUp = settings.ipv6SetUp("client0");
    ASSERT_TRUE(settings.setIPv6("client0", IPv6Setting::off()));
    whileOff = testlab::StaticIPv6::dump(lab.client(), "client0");
    ASSERT_TRUE(settings.setIPv6("client0", IPv6Setting::automatic()));
    results = settings.putBackIPv6SetUp("client0", *setUp);
  });
  ASSERT_TRUE(setUp);
  EXPECT_EQ(setUp->addresses.size(), 2u);
  EXPECT_EQ(setUp->routes.size(), 3u);
  ASSERT_EQ(setUp->fromRouterAdvertisements.size(), 1u);
  EXPECT_EQ(whileOff, "") << "the kernel dropped the whole set-up";
  // Each noted item was put back; the advertisement's address came back or
  // is said to come with the next one.
  using Outcome = IPv6PutBack::Outcome;
  for (const IPv6PutBack& result : results) {
    SCOPED_TRACE(result.line("client0"));
    if (result.what.starts_with("2001:db8:a:")) {
      EXPECT_TRUE(result.outcome == Outcome::awaited || result.outcome == Outcome::cameBack);
    } else {
      EXPECT_EQ(result.outcome, Outcome::putBack);
    }
  }
  EXPECT_TRUE(testlab::waitUntil([&] {
    return testlab::StaticIPv6::dump(lab.client(), "client0") == before;
  })) << testlab::StaticIPv6::dump(lab.client(), "client0")
      << "\nbefore:\n"
      << before;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "IPv6 client0: NetworkManager не управляет устройством");
  for (const char* line : {"IPv6 службы «client0»: адрес 2001:db8:1::2/64 возвращён",
                           "IPv6 службы «client0»: маршрут default via 2001:db8:1::1 возвращён"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

TEST(NetworkLab, NetlinkWatcherCallsOnceAfterEachBurst) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  RoutedLab lab;
  using Clock = std::chrono::steady_clock;
  // The kernel announces client0's link-local IPv6 address only once its
  // duplicate address detection ends, a second or two after the link came
  // up: a change of the lab's own, which must not land among the test's.
  ASSERT_TRUE(testlab::waitUntil([&] {
    const std::string addresses =
        lab.client().execOrThrow({"ip", "-6", "-o", "addr", "show", "dev", "client0"});
    return addresses.find("fe80::") != std::string::npos &&
           addresses.find("tentative") == std::string::npos;
  }));
  const testlab::ThreadsSince started;
  std::atomic<int> calls{0};
  std::atomic<Clock::rep> lastCall{0};
  std::vector<std::string> log;
  {
    LinuxPowerNetworkEvents events([&](const std::string& line) { log.push_back(line); });
    lab.client().run([&] {
      events.start([] {},
                   [&] {
                     lastCall = Clock::now().time_since_epoch().count();
                     ++calls;
                   });
    });
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(started.settledCount(1), 1);
    // The call comes from a thread: wait for it, and bound its time from
    // below only (a loaded machine delays threads, never hurries them).
    const auto settled = [&](Clock::time_point since) {
      return Clock::time_point(Clock::duration(lastCall.load())) - since;
    };

    // One change: one call, not before the settle time of 1 s.
    auto start = Clock::now();
    lab.client().execOrThrow({"ip", "addr", "add", "203.0.113.7/32", "dev", "client0"});
    ASSERT_TRUE(testlab::waitUntil([&] { return calls == 1; }));
    EXPECT_GE(settled(start), std::chrono::seconds(1));

    // A burst of ten changes at once: one call.
    std::string batch;
    for (int i = 0; i < 10; ++i)
      batch += "addr add 203.0.113." + std::to_string(20 + i) + "/32 dev client0\n";
    const std::string batchFile = "/tmp/pelorin-netlink-burst-" + lab.name();
    testlab::writeWholeFile(batchFile, batch);
    start = Clock::now();
    lab.client().execOrThrow({"ip", "-batch", batchFile});
    std::remove(batchFile.c_str());
    ASSERT_TRUE(testlab::waitUntil([&] { return calls == 2; }));
    EXPECT_GE(settled(start), std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(calls.load(), 2) << "a burst of ten gives one call";

    // A change in another namespace is not this namespace's news; a call
    // pending when the events stop never comes.
    lab.server().execOrThrow({"ip", "addr", "add", "203.0.113.99/32", "dev", "server0"});
    lab.client().execOrThrow({"ip", "addr", "del", "203.0.113.7/32", "dev", "client0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    events.stop();
    events.stop();
    EXPECT_EQ(started.settledCount(0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(calls.load(), 2);
  }
  EXPECT_EQ(started.settledCount(0), 0);
}

// The mark says changed once per change of the client's addresses, links
// or routes, and not for the quiet between them or another namespace's.
TEST(NetlinkChangeMark, ChangesOfItsOwnNamespaceBetweenLooks) {
  PELORIN_REQUIRE_ROOT();
  RoutedLab lab;
  std::unique_ptr<NetlinkChangeMark> mark;
  lab.client().run([&] { mark = std::make_unique<NetlinkChangeMark>(); });
  EXPECT_TRUE(mark->changedSinceLastLook()) << "nothing is known before the first look";
  EXPECT_FALSE(mark->changedSinceLastLook());

  lab.server().execOrThrow({"ip", "addr", "add", "203.0.113.99/32", "dev", "server0"});
  EXPECT_FALSE(mark->changedSinceLastLook());

  const std::vector<std::vector<std::string>> changes{
      {"ip", "addr", "add", "203.0.113.7/32", "dev", "client0"},
      {"ip", "route", "add", "203.0.113.64/26", "via", "192.0.2.1", "dev", "client0"},
      {"ip", "link", "set", "client0", "mtu", "1400"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change[1]);
    lab.client().execOrThrow(change);
    ASSERT_TRUE(testlab::waitUntil([&] { return mark->changedSinceLastLook(); }));
    EXPECT_FALSE(mark->changedSinceLastLook());
  }
}

TEST(NetlinkChangeWatcher, StopBeforeStartAndAFailedSubscription) {
  NetlinkChangeWatcher idle([] {}, 1.0);
  idle.stop();
  LinuxPowerNetworkEvents events([](const std::string&) {});
  events.stop();
  EXPECT_FALSE(events.checkWake()) << "the first check only records the clocks";
  EXPECT_FALSE(events.wakeText().empty());
}

}  // namespace
}  // namespace pelorin::network_lab_test
