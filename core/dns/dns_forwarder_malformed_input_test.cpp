#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_forwarder_test_support.h"
#include "core/socket/sockets.h"

namespace pelorin::dns_forwarder_test {
namespace {

// --- Malformed input -----------------------------------------------------------------

TEST(DNSForwarder, MalformedQueriesAreDroppedOrRefused) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  Forwarder forwarder;
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  Bytes good = DNSMessage::makeQuery(0x2222, "www.example.test", DNSMessage::kTypeA, 1232);
  auto withFlags = [&](std::uint8_t high) {
    Bytes message = good;
    message[2] = high;
    return message;
  };
  Bytes twoQuestions = good;
  twoQuestions[5] = 2;
  Bytes loop = {0x33, 0x33, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01};
  struct Row {
    const char* label;
    Bytes message;
    std::optional<int> rcode;  // none: dropped
  };
  const std::vector<Row> rows = {
      {"11 bytes", Bytes(good.begin(), good.begin() + 11), std::nullopt},
      {"QR set", withFlags(0x81), std::nullopt},
      {"two questions", twoQuestions, 1},
      {"opcode 2", withFlags(0x11), 4},
      {"a name with a compression loop", loop, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto reply = udpExchange(kLoopback, forwarder.port(), row.message, 0.3);
    ASSERT_EQ(reply.has_value(), row.rcode.has_value());
    if (!reply) continue;
    EXPECT_EQ(reply->rcode(), *row.rcode);
    EXPECT_EQ(reply->bytes[0], row.message[0]);
    EXPECT_NE(reply->bytes[2] & 0x80, 0) << "QR set";
  }
  EXPECT_EQ(exit.udpQueries("www.example.test"), 0) << "nothing malformed is forwarded";

  // Random datagrams never bring it down.
  std::mt19937 random(42);
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = Sockets::inetAddress(kLoopback, forwarder.port());
  for (int index = 0; index < 10000; ++index) {
    Bytes datagram(random() % 80);
    for (auto& byte : datagram) byte = static_cast<std::uint8_t>(random());
    if (datagram.size() > 2) datagram[2] &= 0x7F;  // most look like queries
    ::sendto(socket.get(), datagram.data(), datagram.size(), 0,
             reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (index % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Once the flood is read (datagrams beyond the socket's buffer are lost
  // on the way, as the kernel drops them), the relay still answers.
  for (std::uint64_t seen = 0; forwarder.relay.stats().requests != seen;) {
    seen = forwarder.relay.stats().requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(forwarder.relay.selfTest(2.0));
  auto reply = udpAsk(forwarder.port(), "after.example.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rcode(), 0);
}

TEST(DNSForwarder, MalformedOrForeignAnswersAreIgnoredUntilTheRealOneComes) {
  std::uint16_t port = freePortOnBoth();
  Behaviour wrongQuestion = answerWithTTL(100);
  wrongQuestion.kind = Behaviour::Kind::wrongQuestion;
  testlab::ScriptedDNSUpstream a(kServerA, always(wrongQuestion), port);
  Behaviour late = answerWithTTL(200);
  testlab::ScriptedDNSUpstream b(kServerB, always(late), port);
  Forwarder forwarder;
  forwarder.relay.setUpstream(DNSUpstream{{kServerA, kServerB}, "", port});
  auto reply = udpAsk(forwarder.port(), "www.example.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 200u);
  EXPECT_GE(reply->seconds, scaledTiming().secondQuery - 0.01);
}

// A UDP server on kServerA that answers by hand: `answer` gets each query
// with the socket and the sender, on the server's own thread.
class HandAnsweredUpstream {
 public:
  using Answer = std::function<void(const Bytes& query, int socket, const sockaddr_in& from)>;

  HandAnsweredUpstream(std::uint16_t port, Answer answer)
      : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at = Sockets::inetAddress(kServerA, port);
    bound_ = ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    thread_ = std::thread([this, answer = std::move(answer)] {
      Bytes buffer(65535);
      while (!stop_) {
        if (!Sockets::waitReadable(socket_.get(), 0.05)) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
        if (got >= 12) answer(Bytes(buffer.begin(), buffer.begin() + got), socket_.get(), from);
      }
    });
  }
  ~HandAnsweredUpstream() { stop(); }
  HandAnsweredUpstream(const HandAnsweredUpstream&) = delete;
  HandAnsweredUpstream& operator=(const HandAnsweredUpstream&) = delete;

  bool bound() const { return bound_; }
  // Waits for the server's thread: what it wrote is settled after this.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  FileDescriptor socket_;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void sendTo(int socket, const Bytes& datagram, const sockaddr_in& to) {
  ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

// Foreign datagrams and then the real answer, sent together onto the one
// attempt socket: the socket is read on until the answer, without a repeat
// on a new socket.
TEST(DNSForwarder, AnAnswerAfterAForeignDatagramOnTheSameSocketIsRead) {
  std::uint16_t port = freePortOnBoth();
  std::atomic<int> queries{0};
  HandAnsweredUpstream server(port, [&](const Bytes& query, int socket, const sockaddr_in& from) {
    queries += 1;
    Bytes reply = query;
    reply[2] |= 0x80;
    for (std::uint8_t other : {0x5A, 0xA5, 0x00}) {  // two other ids, then the real one
      Bytes sent = reply;
      sent[0] ^= other;
      sendTo(socket, sent, from);
    }
  });
  ASSERT_TRUE(server.bound());
  DNSForwarderTiming timing = scaledTiming();
  // No second server, repeat or give-up before the limit of the wait below.
  timing.secondQuery = 20.0;
  timing.repeatAll = 30.0;
  timing.deadline = 40.0;
  Forwarder forwarder(timing);
  forwarder.relay.setUpstream(DNSUpstream{{kServerA}, "", port});
  auto reply =
      udpExchange(kLoopback, forwarder.port(),
                  DNSMessage::makeQuery(0x1234, "www.example.test", DNSMessage::kTypeA, 0), 10.0);
  server.stop();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rcode(), 0);
  EXPECT_EQ((reply->bytes[0] << 8) | reply->bytes[1], 0x1234);
  EXPECT_EQ(queries.load(), 1);
}

// Query after query, each asked from a source port of its own (what keeps
// a forged reply from landing), also while the relay keeps its attempt
// sockets for the next queries; the server answers each query twice, and
// the copy left behind on a kept socket is never taken as the answer of a
// later query.
TEST(DNSForwarder, EveryQueryLeavesFromAFreshPortAndTakesOnlyItsOwnAnswer) {
  std::uint16_t port = freePortOnBoth();
  std::vector<std::uint16_t> sourcePorts;  // the server's thread's until it stops
  HandAnsweredUpstream server(port, [&](const Bytes& query, int socket, const sockaddr_in& from) {
    sourcePorts.push_back(ntohs(from.sin_port));
    Bytes reply = testlab::ScriptedDNSUpstream::reply(query, answerWithTTL(100), false);
    for (int copy = 0; copy < 2; ++copy) sendTo(socket, reply, from);
  });
  ASSERT_TRUE(server.bound());
  Forwarder forwarder;
  forwarder.relay.setUpstream(DNSUpstream{{kServerA}, "", port});
  constexpr int kQueries = 24;
  int answered = 0;
  for (int query = 0; query < kQueries; ++query) {
    const auto id = static_cast<std::uint16_t>(0x4000 + query);
    auto reply =
        udpExchange(kLoopback, forwarder.port(),
                    DNSMessage::makeQuery(id, "q" + std::to_string(query) + ".example.test",
                                          DNSMessage::kTypeA, 0),
                    5.0);
    if (!reply) continue;
    answered += 1;
    EXPECT_EQ(reply->rcode(), 0);
    EXPECT_EQ((reply->bytes[0] << 8) | reply->bytes[1], id);
  }
  server.stop();
  EXPECT_EQ(answered, kQueries);
  ASSERT_EQ(sourcePorts.size(), static_cast<std::size_t>(kQueries));
  // Random ports of 24 queries may meet once by chance (about one run in a
  // hundred), hardly twice (about one run in twenty-five thousand).
  const std::set<std::uint16_t> distinct(sourcePorts.begin(), sourcePorts.end());
  std::string inOrder;
  for (std::uint16_t sourcePort : sourcePorts) inOrder += " " + std::to_string(sourcePort);
  EXPECT_GE(distinct.size(), static_cast<std::size_t>(kQueries - 1)) << "source ports:" << inOrder;
}

TEST(DNSForwarder, MadeUpRepliesCarryTheClientsQuestionAndEDNS) {
  Forwarder forwarder;
  auto reply = udpAsk(forwarder.port(), "abc.selftest.pelorin.invalid");
  ASSERT_TRUE(reply);
  auto parsed = reply->response();
  EXPECT_EQ(parsed.id, 0x1234);
  EXPECT_EQ(parsed.rcode, 0);
  EXPECT_EQ(parsed.questionName, "abc.selftest.pelorin.invalid");
  ASSERT_EQ(parsed.answers.size(), 1u);
  EXPECT_EQ(parsed.answers[0].ipv4, kLoopback);
  EXPECT_EQ(parsed.answers[0].ttl, 0u);
  EXPECT_EQ(reply->bytes[11], 1) << "one OPT record";
  auto notA = udpAsk(forwarder.port(), "selftest.pelorin.invalid", 28);
  ASSERT_TRUE(notA);
  EXPECT_EQ(notA->rcode(), 0);
  EXPECT_TRUE(notA->response().answers.empty());
  auto refused = udpAsk(forwarder.port(), "www.example.test");  // no upstream
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rcode(), 2);
  EXPECT_EQ(refused->response().questionName, "www.example.test");
  EXPECT_EQ(forwarder.relay.stats().failures, 0u);
}

}  // namespace
}  // namespace pelorin::dns_forwarder_test
