/*
 * Runs real lookups between two network namespaces joined by a virtual cable and checks the
 * status, detail, addresses and TTL that come back. Ordinary answers come from dnsmasq on port 53;
 * malformed, truncated or mismatched ones come from a scripted responder on other ports. A test
 * first starts the server it needs, if any, and then looks a name up from inside the client
 * namespace. Tests that compare translated details pin the language to Russian first.
 */
#include "core/dns/dns_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "core/dns/dns_message.h"
#include "core/text/language_scope.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/udp_responder.h"
#include "testlab/veth_pair.h"
#include "testlab/wait_until.h"

namespace pelorin::dns_client_test {
namespace {

using Status = DNSLookup::Status;
using testlab::DnsmasqServer;
using testlab::DnsRecords;
using testlab::NetworkNamespace;
using testlab::ScriptedUdpResponder;
using testlab::VethPair;

const IPv4Address kClient = IPv4Address::fromOctets(198, 51, 100, 1);
const IPv4Address kServer = IPv4Address::fromOctets(198, 51, 100, 53);
const IPv4Address kHostA = IPv4Address::fromOctets(203, 0, 113, 10);
const IPv4Address kHostB = IPv4Address::fromOctets(203, 0, 113, 11);

// A client namespace and a server namespace joined by a veth pair:
// client0 198.51.100.1/24 <-> server0 198.51.100.53/24.
class DNSClientLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    client_ = std::make_unique<NetworkNamespace>();
    server_ = std::make_unique<NetworkNamespace>();
    link_ = std::make_unique<VethPair>(VethPair::End{client_.get(), "client0", {kClient, 24}},
                                       VethPair::End{server_.get(), "server0", {kServer, 24}});
  }

  // Runs the lookup from the client namespace.
  DNSLookup query(const std::string& name, std::uint16_t port, double timeout = 2,
                  std::optional<std::string> interfaceName = "client0") {
    DNSLookup result;
    // The result leaves through the reference capture, so the lookup must be complete before run()
    // returns.
    client_->run([&] { result = DNSClient::query(name, kServer, port, interfaceName, timeout); });
    return result;
  }

  void serveRecords() {
    DnsRecords records;
    records.localZones = {"lab.test"};
    // The TTLs differ along each chain so that the tests can tell which record supplied the
    // smallest: 300, 120 and 600 for www, 3600 and 30 for brief.
    records.addresses = {{"host.lab.test", kHostA, 600},
                         {"host.lab.test", kHostB, 600},
                         {"short.lab.test", kHostB, 30}};
    records.aliases = {{"www.lab.test", "mid.lab.test", 300},
                       {"mid.lab.test", "host.lab.test", 120},
                       {"brief.lab.test", "short.lab.test", 3600}};
    dnsmasq_ = std::make_unique<DnsmasqServer>(*server_, kServer, 53, records);
  }

  // Order matters: servers go before the namespaces they live in.
  std::unique_ptr<NetworkNamespace> client_;
  std::unique_ptr<NetworkNamespace> server_;
  std::unique_ptr<VethPair> link_;
  std::unique_ptr<DnsmasqServer> dnsmasq_;
  std::unique_ptr<ScriptedUdpResponder> responder_;

  void TearDown() override {
    responder_.reset();
    dnsmasq_.reset();
  }
};

TEST_F(DNSClientLab, FollowsACNAMEChainToTheFinalAddresses) {
  serveRecords();
  const DNSLookup lookup = query("www.lab.test", 53);
  EXPECT_EQ(lookup.status, Status::ok) << lookup.detail.value_or("") << dnsmasq_->log();
  EXPECT_EQ(lookup.name, "www.lab.test");
  EXPECT_EQ(lookup.server, kServer);
  EXPECT_EQ(lookup.addresses, (std::vector<IPv4Address>{kHostA, kHostB}));
  EXPECT_EQ(lookup.ttl, 120u) << "the smallest TTL along the chain";
  EXPECT_FALSE(lookup.detail);
  EXPECT_TRUE(lookup.answered());
}

TEST_F(DNSClientLab, TheSmallestTTLCanBeTheAddressRecord) {
  serveRecords();
  // Mixed case and the trailing dot check that matching a name ignores both; the record is
  // brief.lab.test.
  const DNSLookup lookup = query("Brief.LAB.test.", 53);
  EXPECT_EQ(lookup.status, Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.name, "Brief.LAB.test.") << "the name stays as the caller gave it";
  EXPECT_EQ(lookup.addresses, std::vector<IPv4Address>{kHostB});
  EXPECT_EQ(lookup.ttl, 30u);
}

TEST_F(DNSClientLab, AMissingNameIsNXDOMAIN) {
  serveRecords();
  const DNSLookup lookup = query("missing.lab.test", 53);
  EXPECT_EQ(lookup.status, Status::nxdomain) << lookup.detail.value_or("");
  EXPECT_TRUE(lookup.addresses.empty());
  EXPECT_FALSE(lookup.ttl);
  EXPECT_FALSE(lookup.detail);
}

TEST_F(DNSClientLab, WorksWithoutChoosingAnInterface) {
  serveRecords();
  const DNSLookup lookup = query("host.lab.test", 53, 2, std::nullopt);
  EXPECT_EQ(lookup.status, Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.ttl, 600u);
}

TEST_F(DNSClientLab, ServerFailureCarriesTheResponseCode) {
  responder_ = std::make_unique<ScriptedUdpResponder>(*server_, kServer, 5301,
                                                      ScriptedUdpResponder::dnsResponseCode(2));
  const DNSLookup lookup = query("host.lab.test", 5301);
  EXPECT_EQ(lookup.status, Status::serverFailure);
  EXPECT_EQ(lookup.detail, "rcode 2");
  EXPECT_FALSE(lookup.answered());
}

TEST_F(DNSClientLab, AMalformedReplyIsANetworkError) {
  // The detail goes through tr(), so the language is fixed before the literal is compared.
  LanguageScope russian(AppLanguage::ru);
  // The right id, then a header that announces an answer that is not there.
  responder_ = std::make_unique<ScriptedUdpResponder>(
      *server_, kServer, 5302, ScriptedUdpResponder::idThen({0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0}));
  // The parser runs out of bytes after the 12-byte header, and its DecodeError becomes this
  // network error.
  const DNSLookup lookup = query("host.lab.test", 5302);
  EXPECT_EQ(lookup.status, Status::networkError);
  EXPECT_EQ(lookup.detail, "неразборчивый ответ DNS");
  EXPECT_EQ(lookup.summary(), "неразборчивый ответ DNS");
}

TEST_F(DNSClientLab, AReplyWithoutTheResponseBitIsANetworkError) {
  LanguageScope russian(AppLanguage::ru);
  // 0x01 leaves the top bit, which marks a response, clear; the header itself is complete, so the
  // missing bit alone makes the reply unusable.
  responder_ = std::make_unique<ScriptedUdpResponder>(
      *server_, kServer, 5302, ScriptedUdpResponder::idThen({0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  const DNSLookup lookup = query("host.lab.test", 5302);
  EXPECT_EQ(lookup.status, Status::networkError);
  EXPECT_EQ(lookup.detail, "неразборчивый ответ DNS");
}

TEST_F(DNSClientLab, ATruncatedReplyWithoutAddressesIsAServerFailure) {
  LanguageScope russian(AppLanguage::ru);
  // 0x83 is 0x81 with the truncation bit 0x02 added; the answer count is zero, so the truncation
  // decides the status.
  responder_ = std::make_unique<ScriptedUdpResponder>(
      *server_, kServer, 5304, ScriptedUdpResponder::idThen({0x83, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
  const DNSLookup lookup = query("host.lab.test", 5304);
  EXPECT_EQ(lookup.status, Status::serverFailure);
  EXPECT_EQ(lookup.detail, "ответ DNS обрезан (TC)");
  EXPECT_FALSE(lookup.ttl);
}

TEST_F(DNSClientLab, ATruncatedReplyWithAddressesIsUsed) {
  // TC set, one answer: "h" A 203.0.113.10, TTL 77.
  responder_ = std::make_unique<ScriptedUdpResponder>(
      *server_, kServer, 5305,
      ScriptedUdpResponder::idThen({0x83, 0x80, 0, 0,   0, 1,   0, 0, 0, 0,  //
                                    1,    'h',  0, 0,   1, 0,   1, 0, 0, 0,
                                    77,   0,    4, 203, 0, 113, 10}));
  // The name asked must be "h", the owner of the scripted record, for its address to be taken.
  const DNSLookup lookup = query("h", 5305);
  EXPECT_EQ(lookup.status, Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.addresses, std::vector<IPv4Address>{kHostA});
  EXPECT_EQ(lookup.ttl, 77u);
}

TEST_F(DNSClientLab, AnAnswerWithoutAddressesIsNoAddresses) {
  responder_ = std::make_unique<ScriptedUdpResponder>(*server_, kServer, 5306,
                                                      ScriptedUdpResponder::dnsResponseCode(0));
  // Response code 0 passes both rcode checks, so the empty address list alone decides the status.
  const DNSLookup lookup = query("host.lab.test", 5306);
  EXPECT_EQ(lookup.status, Status::noAddresses);
  EXPECT_FALSE(lookup.ttl);
  EXPECT_FALSE(lookup.detail);
}

TEST_F(DNSClientLab, RepliesWithAnotherIdAreIgnored) {
  // Atomic because the responder's handler and the test touch it from different threads.
  std::atomic<int> answered{0};
  responder_ = std::make_unique<ScriptedUdpResponder>(
      *server_, kServer, 5307, [&answered](const Bytes& query) -> std::optional<Bytes> {
        ++answered;
        // Flipping every bit of the id's first byte guarantees a mismatch: an id of 0x1234 comes
        // back as 0xED34. The rest is a well-formed empty response, so only the id can get it
        // dropped.
        Bytes reply{static_cast<std::uint8_t>(query[0] ^ 0xFF),
                    query[1],
                    0x81,
                    0x80,
                    0,
                    0,
                    0,
                    0,
                    0,
                    0,
                    0,
                    0};
        return reply;
      });
  const auto start = std::chrono::steady_clock::now();
  const DNSLookup lookup = query("host.lab.test", 5307, 0.3);
  EXPECT_EQ(lookup.status, Status::timeout);
  // The stray reply must not end the wait early; 290 ms leaves a little slack under the 0.3 s
  // asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_TRUE(testlab::waitUntil([&] { return answered >= 1; }));
  // One query seen means that dropping the reply did not cause a resend.
  EXPECT_EQ(answered, 1);
}

TEST_F(DNSClientLab, SilenceIsATimeOut) {
  responder_ = std::make_unique<ScriptedUdpResponder>(*server_, kServer, 5303,
                                                      ScriptedUdpResponder::silence());
  const DNSLookup lookup = query("host.lab.test", 5303, 0.3);
  EXPECT_EQ(lookup.status, Status::timeout);
  EXPECT_EQ(lookup.detail, "timeout: Connection timed out");
  // The responder's thread counts what it took in; it may lag behind.
  EXPECT_TRUE(testlab::waitUntil([&] { return responder_->datagramsReceived() >= 1; }));
  EXPECT_EQ(responder_->datagramsReceived(), 1) << "sent once, never retried";
}

TEST_F(DNSClientLab, AZeroTimeOutDoesNotWait) {
  // The server answers at once; a lookup that waited for it would not time out.
  responder_ = std::make_unique<ScriptedUdpResponder>(*server_, kServer, 5303,
                                                      ScriptedUdpResponder::dnsResponseCode(0));
  // With no time left the wait ends before its first poll, so even a reply already queued goes
  // unread.
  const DNSLookup lookup = query("host.lab.test", 5303, 0);
  EXPECT_EQ(lookup.status, Status::timeout);
  EXPECT_EQ(lookup.detail->rfind("timeout: ", 0), 0u) << *lookup.detail;
}

TEST_F(DNSClientLab, AClosedPortIsANetworkError) {
  // Nothing listens on this port. The kernel's port-unreachable answer wakes the connected socket,
  // and recv reports it without waiting out the 2 s.
  const DNSLookup lookup = query("host.lab.test", 5399);
  EXPECT_EQ(lookup.status, Status::networkError);
  EXPECT_EQ(lookup.detail, "recv: Connection refused");
  EXPECT_EQ(lookup.summary(), "recv: Connection refused");
  EXPECT_FALSE(lookup.answered());
}

TEST_F(DNSClientLab, AMissingInterfaceIsANetworkError) {
  // Binding fails before anything is sent, so no server is needed.
  const DNSLookup lookup = query("host.lab.test", 53, 1, "nosuch0");
  EXPECT_EQ(lookup.status, Status::networkError);
  EXPECT_EQ(lookup.detail, "SO_BINDTODEVICE nosuch0: No such device");
}

TEST_F(DNSClientLab, AnUnreachableServerIsANetworkError) {
  DNSLookup lookup;
  client_->run([&] {
    lookup = DNSClient::query("host.lab.test", IPv4Address::fromOctets(192, 0, 2, 1), 53,
                              std::nullopt, 1);
  });
  EXPECT_EQ(lookup.status, Status::networkError);
  EXPECT_EQ(lookup.detail, "connect 192.0.2.1: Network is unreachable");
}

TEST_F(DNSClientLab, LookupsOnSeveralThreadsAtOnce) {
  serveRecords();
  // Sized before the threads start: each writes its own element, so no lock is needed as long as
  // the vector is not resized.
  std::vector<DNSLookup> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is copied because the loop changes it while the threads run; the rest outlives them, as
    // they are joined below.
    threads.emplace_back([&, i] {
      client_->run([&] {
        results[i] = DNSClient::query(i % 2 ? "www.lab.test" : "missing.lab.test", kServer, 53,
                                      "client0", 3);
      });
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Odd indexes asked for the existing name and even ones for the missing one, so results mixed
    // up between threads would show here.
    EXPECT_EQ(results[i].status, i % 2 ? Status::ok : Status::nxdomain) << i;
  }
}

}  // namespace
}  // namespace pelorin::dns_client_test
