/*
 * Tests the probe in two ways. With a fake command runner it checks the exact ping command lines
 * and how their output is read; in the lab it runs real pings, connections and DNS queries between
 * two namespaces. The lab tests make their calls inside the client namespace and compare the
 * collected results afterwards.
 */
#include "core/probe/system_network_probe.h"

#include <gtest/gtest.h>

#include "core/platform/dns_lookup.h"
#include "core/process/direct_command_runner.h"
#include "testlab/probe/probe_lab.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/requirements.h"

namespace pelorin::system_network_probe_test {
namespace {

using testlab::DnsmasqServer;
using testlab::DnsRecords;
using testlab::HttpEchoServer;
using testlab::ProbeLab;

// Uses the real command runner and no provider, so physicalNetwork() would give none; the tests
// that need a provider or a fake runner build their own probe.
std::shared_ptr<SystemNetworkProbe> makeProbe(
    std::vector<ExternalIP::Endpoint> services = ExternalIP::endpoints()) {
  return std::make_shared<SystemNetworkProbe>(std::make_shared<DirectCommandRunner>(), nullptr,
                                              std::move(services));
}

// The prepared answers are used in the order they were added, one for each ping below.
TEST(SystemNetworkProbe, PingRunsTheToolWithItsArguments) {
  auto commands = std::make_shared<testlab::FakeCommandRunner>();
  commands->answer({0, "64 bytes from 192.0.2.2: icmp_seq=1 ttl=64 time=0.5 ms\n", ""});
  // A failed ping: nothing on standard output, hence no time to find and none as the result.
  commands->answer({1, "", "ping: sendmsg: Operation not permitted\n"});
  commands->answer({0, "1380 bytes from 192.0.2.2: icmp_seq=1 ttl=64 time=0.1 ms\n", ""});
  SystemNetworkProbe probe(commands, nullptr);
  auto address = ProbeLab::serverAddress();
  EXPECT_EQ(probe.ping(address, std::string("eth0")), 0.5);
  EXPECT_EQ(probe.ping(address, std::nullopt), std::nullopt);
  EXPECT_TRUE(probe.pingWithLimit(address, 1400, "eth0", 2.5));
  using Call = testlab::FakeCommandRunner::Call;
  // In the third call 1372 is 1400 less 28 bytes of headers, "-W" is 2.5 s rounded up to the whole
  // number 3, and the runner's limit is 2.5 + 3 = 5.5 s. The second call has no "-I" because no
  // interface was given.
  EXPECT_EQ(commands->calls(),
            (std::vector<Call>{
                {"/usr/bin/ping", {"-n", "-c", "1", "-W", "2", "-I", "eth0", "192.0.2.2"}, 5.0},
                {"/usr/bin/ping", {"-n", "-c", "1", "-W", "2", "192.0.2.2"}, 5.0},
                {"/usr/bin/ping",
                 {"-n", "-c", "1", "-M", "do", "-s", "1372", "-W", "3", "-I", "eth0", "192.0.2.2"},
                 5.5},
            }));
}

TEST(SystemNetworkProbe, PhysicalNetworkComesFromTheProvider) {
  PhysicalNetwork network;
  network.interface = "eth0";
  // The provider refers to `network` itself, so that variable must outlive the probe's calls.
  SystemNetworkProbe probe(std::make_shared<testlab::FakeCommandRunner>(), [&] { return network; });
  EXPECT_EQ(probe.physicalNetwork(), network);
  SystemNetworkProbe none(std::make_shared<testlab::FakeCommandRunner>(),
                          [] { return std::nullopt; });
  EXPECT_EQ(none.physicalNetwork(), std::nullopt);
}

// The two routes differ only in their interface. The one through utun9, which is in the given set,
// is left out, and the one through utun3 is reported as foreign.
TEST(SystemNetworkProbe, BSDFlavourAnswers) {
  SystemNetworkProbe probe(std::make_shared<testlab::FakeCommandRunner>(), nullptr);
  EXPECT_TRUE(probe.isPhysicalInterface("en0"));
  EXPECT_FALSE(probe.isPhysicalInterface("utun3"));
  KernelRoute foreign;
  foreign.destination = *IPv4Network::parse("0.0.0.0/1");
  foreign.kind = KernelRoute::Kind::gateway;
  foreign.interface = "utun3";
  foreign.label = "0/1";
  KernelRoute mine = foreign;
  mine.interface = "utun9";
  auto routes = probe.foreignVPNRoutes(RoutingTable{{foreign, mine}}, {"utun9"});
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].interface, "utun3");
}

TEST(SystemNetworkProbe, PacketCountersOfTheLoopback) {
  auto probe = makeProbe();
  EXPECT_TRUE(probe->packetCounters("lo").has_value());
  // The name is refused before any file is read.
  EXPECT_EQ(probe->packetCounters(".."), std::nullopt);
}

// Path-MTU probing over a link whose MTU is 1400: the whole packet size
// counts, headers included.
TEST(SystemNetworkProbe, PingWithLimitFindsThePathMTU) {
  PELORIN_REQUIRE_ROOT();
  ProbeLab lab;
  auto probe = makeProbe();
  // Each flag starts as the opposite of what is expected, so the test fails if the calls in the
  // namespace never ran.
  bool fits = false, tooBig = true, farAway = true;
  std::optional<double> time, silence;
  lab.client.run([&] {
    fits = probe->pingWithLimit(ProbeLab::serverAddress(), ProbeLab::kMTU,
                                ProbeLab::kClientInterface, 2);
    // One byte over the link's MTU is enough to fail, while the full 1400 bytes above must pass.
    tooBig = probe->pingWithLimit(ProbeLab::serverAddress(), ProbeLab::kMTU + 1,
                                  ProbeLab::kClientInterface, 2);
    // 1200 bytes fit the link, so this failure comes from the silent address and not from the
    // size.
    farAway = probe->pingWithLimit(*IPv4Address::parse("192.0.2.99"), 1200,
                                   ProbeLab::kClientInterface, 1);
    time = probe->ping(ProbeLab::serverAddress(), std::string(ProbeLab::kClientInterface));
    silence = probe->ping(*IPv4Address::parse("192.0.2.99"), std::nullopt);
  });
  EXPECT_TRUE(fits);
  EXPECT_FALSE(tooBig);
  EXPECT_FALSE(farAway);
  // Stops here if there was no reply, since the next line reads the value.
  ASSERT_TRUE(time.has_value());
  EXPECT_GE(*time, 0.0);
  EXPECT_EQ(silence, std::nullopt);
}

// Runs the remaining operations against one server namespace that offers DNS on port 53 and HTTP
// on port 80. The echo name resolves to that server, so externalAddress() goes through the whole
// chain of DNS, connection and answer.
TEST(SystemNetworkProbe, AddressesTCPProbeDNSAndExternalAddressInTheLab) {
  PELORIN_REQUIRE_ROOT();
  ProbeLab lab;
  DnsRecords records;
  records.addresses = {{"echo.lab.test", ProbeLab::serverAddress()}};
  records.localZones = {"lab.test"};
  DnsmasqServer dns(lab.server, ProbeLab::serverAddress(), 53, records);
  HttpEchoServer http(lab.server, ProbeLab::serverAddress(), 80);
  auto probe = makeProbe({{"echo.lab.test", "/"}});

  std::optional<std::vector<IPv4Address>> addresses;
  bool open = false, closed = true;
  std::optional<DNSLookup> found, unknown;
  std::optional<IPv4Address> external;
  lab.client.run([&] {
    addresses = probe->interfaceAddresses(ProbeLab::kClientInterface);
    open = probe->tcpProbe(ProbeLab::serverAddress(), 80, ProbeLab::kClientInterface, 2);
    // Nothing in the lab listens on port 81, so only the port differs from the successful probe
    // above.
    closed = probe->tcpProbe(ProbeLab::serverAddress(), 81, ProbeLab::kClientInterface, 2);
    found =
        probe->queryDNS("echo.lab.test", ProbeLab::serverAddress(), ProbeLab::kClientInterface, 2);
    // The name lies in the local zone but has no record, so the DNS server itself must say that it
    // does not exist.
    unknown = probe->queryDNS("nothing.lab.test", ProbeLab::serverAddress(),
                              ProbeLab::kClientInterface, 2);
    external = probe->externalAddress(ProbeLab::kClientInterface, {ProbeLab::serverAddress()});
  });
  EXPECT_EQ(addresses, (std::vector<IPv4Address>{ProbeLab::clientAddress()}));
  EXPECT_TRUE(open);
  EXPECT_FALSE(closed);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, DNSLookup::Status::ok);
  EXPECT_EQ(found->addresses, (std::vector<IPv4Address>{ProbeLab::serverAddress()}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, DNSLookup::Status::nxdomain);
  // The echo server reports the peer it sees, which is the client's address.
  EXPECT_EQ(external, ProbeLab::clientAddress());
}

}  // namespace
}  // namespace pelorin::system_network_probe_test
