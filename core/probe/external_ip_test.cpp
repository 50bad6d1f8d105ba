/*
 * Checks the address lookup at two levels: the response parser and request text as plain string
 * functions, then whole lookups inside a lab of network namespaces. In the lab tests SetUp starts
 * the DNS server, while a test that wants an HTTP server starts it through serve(). Lookups run in
 * the client namespace, and the requests recorded by the HTTP server show which service was really
 * contacted.
 */
#include "core/probe/external_ip.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testlab/probe/probe_lab.h"
#include "testlab/requirements.h"

namespace pelorin::external_ip_test {
namespace {

using testlab::DnsmasqServer;
using testlab::DnsRecords;
using testlab::HttpEchoServer;
using testlab::ProbeLab;

// One row of the parser table; `address` is none where the parser must find nothing. `name`
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ResponseCase {
  const char* name;
  std::string response;
  std::optional<const char*> address;
};

class ParseResponseCases : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ParseResponseCases, FindsTheAddressInTheBody) {
  auto expected = GetParam().address ? IPv4Address::parse(*GetParam().address) : std::nullopt;
  EXPECT_EQ(ExternalIP::parseResponse(GetParam().response), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ParseResponseCases,
    ::testing::Values(
        ResponseCase{"PlainBody", "HTTP/1.1 200 OK\r\n\r\n203.0.113.7\n", "203.0.113.7"},
        ResponseCase{"WithHeaders", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n203.0.113.7\n",
                     "203.0.113.7"},
        ResponseCase{"NotFound", "HTTP/1.1 404 Not Found\r\n\r\n203.0.113.7\n", std::nullopt},
        ResponseCase{"LabelThenAddress", "HTTP/1.1 200 OK\r\n\r\nIP: 203.0.113.7", "203.0.113.7"},
        ResponseCase{"FirstAddressWins", "HTTP/1.1 200 OK\r\n\r\n1.1.1.1\r\n2.2.2.2", "1.1.1.1"},
        ResponseCase{
            "ChunkedBody",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc\r\n203.0.113.7\n\r\n0\r\n\r\n",
            "203.0.113.7"},
        ResponseCase{"NoEmptyLineAfterHead", "HTTP/1.1 200 OK\r\n203.0.113.7\n", std::nullopt},
        ResponseCase{"NotHTTP", "SSH-2.0-OpenSSH\r\n\r\n203.0.113.7", std::nullopt},
        ResponseCase{"HTTP2", "HTTP/2 200\r\n\r\n203.0.113.7", std::nullopt},
        ResponseCase{"StatusLineTooShort", "HTTP/1.1\r\n\r\n203.0.113.7", std::nullopt},
        ResponseCase{"Status2000", "HTTP/1.1 2000 OK\r\n\r\n203.0.113.7", std::nullopt},
        ResponseCase{"DoubleSpaces", "HTTP/1.1   200   OK\r\n\r\n203.0.113.7", "203.0.113.7"},
        ResponseCase{"GarbageBody", "HTTP/1.1 200 OK\r\n\r\ngarbage 999.1.1.1 <html>",
                     std::nullopt},
        ResponseCase{"AddressGluedToText", "HTTP/1.1 200 OK\r\n\r\nip=203.0.113.7", std::nullopt},
        ResponseCase{"InvalidBytesAround", "HTTP/1.1 200 OK\r\n\r\n\xff 203.0.113.7 \xfe",
                     "203.0.113.7"},
        ResponseCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// HTTP/1.1 requires the Host header, and "Connection: close" asks the server to close after its
// answer, which marks the end for a reader that interprets no headers.
TEST(ExternalIP, RequestText) {
  EXPECT_EQ(
      ExternalIP::request({"echo.example", "/ip"}),
      "GET /ip HTTP/1.1\r\nHost: echo.example\r\nUser-Agent: Pelorin\r\nAccept: text/plain\r\n"
      "Connection: close\r\n\r\n");
}

// Pins the number and the paths, not the hosts; the size is asserted first so that the indexing
// below stays in range.
TEST(ExternalIP, ThreePublicServices) {
  const auto& services = ExternalIP::endpoints();
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[0].path, "/");
  EXPECT_EQ(services[1].path, "/");
  EXPECT_EQ(services[2].path, "/ip");
}

// The interface need not exist: without DNS servers no host can be resolved, so this runs without
// the lab.
TEST(ExternalIP, NoDNSServersAnswersAtOnce) {
  EXPECT_EQ(ExternalIP::lookup("h3nothing", {}, 5), std::nullopt);
}

// A lab where the server namespace runs dnsmasq with the echo names and an
// HTTP echo server on port 80.
class ExternalIPLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    lab = std::make_unique<ProbeLab>();
    DnsRecords records;
    // Both names lead to the same server, so only the request's Host line or path tells which
    // service was tried.
    records.addresses = {{"echo-one.lab.test", ProbeLab::serverAddress()},
                         {"echo-two.lab.test", ProbeLab::serverAddress()}};
    records.localZones = {"lab.test"};
    dns = std::make_unique<DnsmasqServer>(lab->server, ProbeLab::serverAddress(), 53, records);
  }

  // Call it before lookup() in tests that need an answer. Without it `http` stays null and must
  // not be asked for its requests.
  void serve(HttpEchoServer::Responder responder = HttpEchoServer::echoPeerAddress()) {
    http = std::make_unique<HttpEchoServer>(lab->server, ProbeLab::serverAddress(), 80,
                                            std::move(responder));
  }

  // Runs in the client namespace, where the interface exists. The result comes out through the
  // captured reference, so run() must have finished the callable when it returns.
  std::optional<IPv4Address> lookup(const std::vector<IPv4Address>& dnsServers,
                                    const std::vector<ExternalIP::Endpoint>& services,
                                    double limit = 5) {
    std::optional<IPv4Address> result;
    lab->client.run([&] {
      result = ExternalIP::lookup(ProbeLab::kClientInterface, dnsServers, limit, services);
    });
    return result;
  }

  // Members are destroyed in reverse order, so both servers go before the lab whose server
  // namespace they were given.
  std::unique_ptr<ProbeLab> lab;
  std::unique_ptr<DnsmasqServer> dns;
  std::unique_ptr<HttpEchoServer> http;
};

TEST_F(ExternalIPLab, EchoServiceAnswersTheAddressItSees) {
  serve();
  EXPECT_EQ(lookup({ProbeLab::serverAddress()}, {{"echo-one.lab.test", "/ip"}}),
            ProbeLab::clientAddress());
  auto requests = http->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, ExternalIP::request({"echo-one.lab.test", "/ip"}));
  EXPECT_EQ(requests[0].peer, ProbeLab::clientAddress());
}

// The one recorded request proves that the lookup got as far as the body and failed there, not at
// DNS or the connection.
TEST_F(ExternalIPLab, GarbageAnswerGivesNone) {
  serve(HttpEchoServer::fixedBody("<html>no address here</html>"));
  EXPECT_EQ(lookup({ProbeLab::serverAddress()}, {{"echo-one.lab.test", "/"}}), std::nullopt);
  EXPECT_EQ(http->requests().size(), 1u);
}

// The first host has no record, so it fails before any connection; the single request must
// therefore carry the second service's path.
TEST_F(ExternalIPLab, UnresolvedOrFailingServiceMovesToTheNext) {
  serve();
  std::vector<ExternalIP::Endpoint> services = {{"missing.lab.test", "/"},
                                                {"echo-two.lab.test", "/second"}};
  EXPECT_EQ(lookup({ProbeLab::serverAddress()}, services), ProbeLab::clientAddress());
  auto requests = http->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/second");
}

// Both names resolve, but nothing listens on port 80, so the list runs out without an answer.
TEST_F(ExternalIPLab, NoServerListeningGivesNone) {
  EXPECT_EQ(
      lookup({ProbeLab::serverAddress()}, {{"echo-one.lab.test", "/"}, {"echo-two.lab.test", "/"}}),
      std::nullopt);
}

TEST_F(ExternalIPLab, OnlyTheFirstTwoDNSServersAreAsked) {
  serve();
  IPv4Address silent = *IPv4Address::parse("192.0.2.99");  // nobody answers there
  EXPECT_EQ(lookup({silent, ProbeLab::serverAddress()}, {{"echo-one.lab.test", "/"}}),
            ProbeLab::clientAddress());
  // The working server is now third and is never asked. Each silent server may take its full 2 s,
  // so this call can last about 4 s.
  EXPECT_EQ(lookup({silent, silent, ProbeLab::serverAddress()}, {{"echo-one.lab.test", "/"}}),
            std::nullopt);
}

}  // namespace
}  // namespace pelorin::external_ip_test
