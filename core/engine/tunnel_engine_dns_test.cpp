// Which resolver serves the direct list's names while the exit runs, in
// virtual time over the fakes: the relay's direct zones in relay mode, a
// split-DNS entry for the physical network's DNS in direct mode, nothing
// once the exit is off.

#include <gtest/gtest.h>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/log/log_reading.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/exit_session_fixture.h"
#include "testlab/engine/tunnel_engine_test_access.h"

namespace pelorin::tunnel_engine_dns_test {
namespace {

using Access = TunnelEngineTestAccess;

const UUID kExit = *UUID::parse("33333333-4444-4555-8666-777777777777");

IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

DomainName domain(const char* text) {
  return *DomainName::parse(text);
}

PhysicalNetwork homeNetwork(std::vector<IPv4Address> dnsServers) {
  PhysicalNetwork network;
  network.serviceID = "eth0";
  network.serviceName = "eth0";
  network.interface = "eth0";
  network.address = ip("192.0.2.2");
  network.subnet = IPv4Subnet{ip("192.0.2.2"), 24};
  network.router = ip("192.0.2.1");
  network.dnsServers = std::move(dnsServers);
  return network;
}

// One engine over the fakes with an exit profile; the physical network
// has the given DNS servers.
struct ExitRun {
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  ExitProfile profile;

  explicit ExitRun(std::vector<IPv4Address> physicalDNS) {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
    lab.network->setPhysical(homeNetwork(std::move(physicalDNS)));
    profile.id = kExit;
    profile.name = "NL";
    profile.endpointHost = "198.51.100.2";
    profile.serverPublicKey = *WireGuardKey::publicKey(WireGuardKey::generatePrivateKey());
    profile.tunnelAddress = "10.66.66.2/32";
    profile.dnsServers = {"10.66.66.1"};
    profile.mask = false;
  }

  // Enables the exit with the direct list's domains and brings it to
  // `connected`.
  void connect(const std::vector<std::string>& directDomains) {
    queue->runSync([&] {
      Access::markBootstrapped(*engine);
      Access::configuration(*engine).exits = {profile};
      Access::configuration(*engine).directList.domains = directDomains;
      Access::secrets(*engine).exits[kExit] = ExitSecrets{WireGuardKey::generatePrivateKey(), ""};
      EXPECT_EQ(testlab::switchExit(*engine, kExit, true), HelperResponse::ok());
    });
    queue->runUntilIdle();
    lab.wireGuard->last()->setHandshake(queue->wallNow());
    queue->advance(Seconds(0.2));
    queue->runUntilIdle();
    ASSERT_EQ(session()->status(), ConnectionStatus::connected);
  }
  void disable() {
    queue->runSync([&] {
      EXPECT_EQ(engine->handle(HelperRequest{HelperRequest::SetEnabled{kExit, false}}),
                HelperResponse::ok());
    });
    queue->runUntilIdle();
  }
  std::shared_ptr<ExitSession> session() {
    std::shared_ptr<ExitSession> exit;
    queue->runSync([&] { exit = engine->exitSessions().current(); });
    return exit;
  }
  std::map<DomainName, SplitDNSEntry> written() const { return lab.splitDNS->written(); }
};

SplitDNSEntry directEntry(const char* zone, std::vector<IPv4Address> servers) {
  return SplitDNSEntry{domain(zone), std::move(servers), ResolverFile::Owner::directList(),
                       std::string("eth0")};
}

TEST(DirectListDNS, TheRelayAnswersTheDirectZonesUntilItFallsBackToDirectDNS) {
  LanguageScope language{AppLanguage::ru};
  ExitRun run({ip("192.0.2.1")});
  run.lab.dns->setStartError(std::nullopt);
  run.lab.dns->setSelfTest(true);
  // An invalid entry and a repeat are left out.
  run.connect({"a.test", "-bad-", "b.test", "a.test"});
  EXPECT_EQ(run.session()->dnsMode, ExitDNSMode::relay);
  // The relay answers the zones through the physical network itself, so
  // no entry sends them past it.
  EXPECT_EQ(run.lab.dns->zones(), (DNSDirectZones{{domain("a.test"), domain("b.test")},
                                                  DNSUpstream{{ip("192.0.2.1")}, "eth0", 53}}));
  EXPECT_TRUE(run.written().empty());

  // The watchdog's probe finds the relay silent; the restart does not
  // help, and DNS goes straight to the exit's server.
  run.lab.dns->setSelfTest(false);
  run.queue->runSync([&] { run.engine->tick(); });
  run.queue->runUntilIdle();
  run.queue->advance(Seconds(1.5));
  run.queue->runUntilIdle();
  ASSERT_EQ(run.session()->dnsMode, ExitDNSMode::direct);
  EXPECT_EQ(run.lab.dns->zones(), DNSDirectZones{});
  EXPECT_EQ(run.written(), (std::map<DomainName, SplitDNSEntry>{
                               {domain("a.test"), directEntry("a.test", {ip("192.0.2.1")})},
                               {domain("b.test"), directEntry("b.test", {ip("192.0.2.1")})}}));

  // The exit goes off: its entries go with it.
  run.disable();
  EXPECT_TRUE(run.written().empty());
}

TEST(DirectListDNS, InDirectModeTheEntryNamesThePhysicalDNSServersThatCanServe) {
  LanguageScope language{AppLanguage::ru};
  struct Case {
    std::vector<IPv4Address> physicalDNS;
    std::optional<std::vector<IPv4Address>> expected;  // none: no entry
  };
  const std::vector<Case> cases = {
      {{ip("192.0.2.1")}, std::vector<IPv4Address>{ip("192.0.2.1")}},
      // The system's own stub and the any-address would ask the system
      // back; repeats are asked once.
      {{ip("127.0.0.53"), ip("0.0.0.0"), ip("198.51.100.53"), ip("192.0.2.1"), ip("198.51.100.53")},
       std::vector<IPv4Address>{ip("198.51.100.53"), ip("192.0.2.1")}},
      {{ip("127.0.0.53")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    const Case& c = cases[index];
    ExitRun run(c.physicalDNS);
    // The relay switched off by its marker: the exit runs with direct DNS.
    run.lab.files->writeText("", run.lab.paths.supportDirectory + "/no-dns-proxy", 0600);
    run.connect({"a.test"});
    EXPECT_EQ(run.session()->dnsMode, ExitDNSMode::direct);
    EXPECT_EQ(run.lab.dns->zones(), DNSDirectZones{});
    if (c.expected) {
      EXPECT_EQ(run.written(), (std::map<DomainName, SplitDNSEntry>{
                                   {domain("a.test"), directEntry("a.test", *c.expected)}}));
    } else {
      EXPECT_TRUE(run.written().empty());
    }
    run.disable();
    EXPECT_TRUE(run.written().empty());
  }
}

// The proxy half, over a proxy back end (Linux has none): the direct
// domains go into the exceptions of a service with a proxy, an unchanged
// pass within 600 s asks nothing unless forced, and a system proxy the
// back end cannot change is a warning in the snapshot, recorded once.
TEST(ProxyPass, ExceptionsFollowTheDomainsAtMostEveryTenMinutesAndAWarningIsShown) {
  LanguageScope language{AppLanguage::ru};
  ExitRun run({ip("192.0.2.1")});
  run.lab.dns->setStartError(std::nullopt);
  run.lab.dns->setSelfTest(true);
  run.lab.settings->addService("eth0");
  auto proxies = std::make_shared<testlab::FakeProxyBypass>();
  proxies->setStatus("eth0", ProxyStatus{.web = true});
  run.lab.settings->setProxyBypass(proxies);
  auto records = [&] {
    std::vector<WatchdogRecord> proxy;
    for (const WatchdogRecord& record :
         LogReading::watchdogRecords(run.lab.paths.logDirectory, {}, 1000))
      if (record.check == "Прокси") proxy.push_back(record);
    return proxy;
  };
  auto pass = [&](bool force) {
    run.queue->runSync([&] { Access::applyProxyBypass(*run.engine, force); });
  };

  run.connect({"a.test"});
  EXPECT_EQ(proxies->lists("eth0"), (std::vector<std::string>{"a.test", "*.a.test"}));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(records()[0].ok);
  EXPECT_EQ(records()[0].action, "изменены исключения прокси");

  // Nothing changed: not asked again within 600 s, unless forced.
  const int reads = proxies->statusReads();
  pass(false);
  EXPECT_EQ(proxies->statusReads(), reads);
  pass(true);
  EXPECT_GT(proxies->statusReads(), reads);
  const int forced = proxies->statusReads();
  run.queue->advance(Seconds(599));
  pass(false);
  EXPECT_EQ(proxies->statusReads(), forced);
  run.queue->advance(Seconds(2));
  pass(false);
  EXPECT_GT(proxies->statusReads(), forced);

  // The proxy is set elsewhere: the exceptions go back, and the warning is
  // shown and recorded once.
  proxies->setStatus("eth0", ProxyStatus{});
  proxies->setSystemProxy(true);
  pass(true);
  pass(true);
  const std::string warning =
      "Системный прокси задан не в настройках сети (вероятно, другой VPN). Пелорин не может "
      "добавить домены в исключения: сайты могут идти в прокси.";
  EXPECT_EQ(run.engine->publishedSnapshot().proxyWarning, warning);
  std::vector<WatchdogRecord> all = records();
  ASSERT_GE(all.size(), 2u);
  const auto warned = std::count_if(all.begin(), all.end(), [&](const WatchdogRecord& record) {
    return !record.ok && record.result == warning && record.action == "обход не добавлен";
  });
  EXPECT_EQ(warned, 1);

  // Gone again: the warning leaves the snapshot.
  proxies->setSystemProxy(false);
  pass(true);
  EXPECT_EQ(run.engine->publishedSnapshot().proxyWarning, std::nullopt);
}

}  // namespace
}  // namespace pelorin::tunnel_engine_dns_test
