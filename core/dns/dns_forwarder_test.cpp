#include "core/dns/dns_forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"
#include "testlab/dns/scripted_dns_upstream.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/veth_pair.h"
#include "testlab/wait_until.h"

namespace pelorin::dns_forwarder_test {
namespace {

using Behaviour = testlab::ScriptedDNSUpstream::Behaviour;
using Clock = std::chrono::steady_clock;

const IPv4Address kLoopback = *IPv4Address::parse("127.0.0.1");
const IPv4Address kServerA = *IPv4Address::parse("127.0.0.2");
const IPv4Address kServerB = *IPv4Address::parse("127.0.0.3");
const IPv4Address kDirectServer = *IPv4Address::parse("127.0.0.4");

// Every time in these tests is a multiple of this: large enough that a
// loaded machine (sanitizers, parallel tests, two cores) keeps the order of
// events apart, small enough that time-outs are reached quickly.
constexpr double kTick = 0.25;

// The daemon's timing scaled down: every time-out is reached quickly.
DNSForwarderTiming scaledTiming() {
  DNSForwarderTiming timing;
  timing.secondQuery = 1.0 * kTick;
  timing.repeatAll = 2.0 * kTick;
  timing.deadline = 4.4 * kTick;
  timing.tcpConnect = 1.9 * kTick;
  timing.tcpBudget = 5.0 * kTick;
  timing.tcpIdle = 6.2 * kTick;
  timing.slowAfter = 1.25 * kTick;
  timing.maxInFlight = 4;
  timing.maxTCP = 2;
  return timing;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Reply {
  Bytes bytes;
  double seconds = 0;
  std::uint8_t rcode() const { return bytes[3] & 0x0F; }
  bool truncated() const { return (bytes[2] & 0x02) != 0; }
  DNSMessage::Response response() const { return DNSMessage::parseResponse(bytes); }
  // The TTL of the first answer: the scripted servers tell themselves apart by it.
  std::optional<std::uint32_t> firstTTL() const {
    auto parsed = response();
    if (parsed.answers.empty()) return std::nullopt;
    return parsed.answers.front().ttl;
  }
};

sockaddr_in socketAddress(IPv4Address address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address.value);
  return result;
}

// Sends raw bytes over UDP and waits for one reply.
std::optional<Reply> udpExchange(IPv4Address address, std::uint16_t port, const Bytes& message,
                                 double limit = 2.0) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = socketAddress(address, port);
  ::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  auto start = Clock::now();
  ::send(socket.get(), message.data(), message.size(), 0);
  if (!Sockets::waitReadable(socket.get(), limit)) return std::nullopt;
  Bytes buffer(65535);
  ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return Reply{std::move(buffer), since(start)};
}

std::optional<Reply> udpAsk(std::uint16_t port, const std::string& name,
                            std::uint16_t type = DNSMessage::kTypeA, IPv4Address at = kLoopback) {
  return udpExchange(at, port, DNSMessage::makeQuery(0x1234, name, type, 1232));
}

// One query over TCP, framed.
std::optional<Reply> tcpAsk(std::uint16_t port, const std::string& name, IPv4Address at = kLoopback,
                            double limit = 2.0) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = socketAddress(at, port);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    return std::nullopt;
  Bytes query = DNSMessage::makeQuery(0x4321, name, DNSMessage::kTypeA, 1232);
  Bytes framed;
  DNSMessage::appendUInt16(framed, static_cast<std::uint16_t>(query.size()));
  framed.insert(framed.end(), query.begin(), query.end());
  auto start = Clock::now();
  ::send(socket.get(), framed.data(), framed.size(), MSG_NOSIGNAL);
  Bytes received;
  while (true) {
    double left = limit - since(start);
    if (left <= 0 || !Sockets::waitReadable(socket.get(), left)) return std::nullopt;
    std::uint8_t chunk[4096];
    ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    received.insert(received.end(), chunk, chunk + got);
    if (received.size() >= 2) {
      std::size_t length = static_cast<std::size_t>((received[0] << 8) | received[1]);
      if (received.size() >= 2 + length) {
        return Reply{
            Bytes(received.begin() + 2, received.begin() + 2 + static_cast<std::ptrdiff_t>(length)),
            since(start)};
      }
    }
  }
}

testlab::ScriptedDNSUpstream::Script always(Behaviour behaviour) {
  return [behaviour](const std::string&) { return behaviour; };
}

Behaviour answerWithTTL(std::uint32_t ttl) {
  Behaviour behaviour;
  behaviour.ttl = ttl;
  return behaviour;
}

Behaviour silent() {
  Behaviour behaviour;
  behaviour.kind = Behaviour::Kind::silent;
  return behaviour;
}

Behaviour rcode(int code) {
  Behaviour behaviour;
  behaviour.rcode = code;
  return behaviour;
}

struct Forwarder {
  explicit Forwarder(DNSForwarderTiming timing = scaledTiming(), bool allowLoopback = true)
      : relay(kLoopback, 0, timing, allowLoopback) {
    auto failure = relay.start();
    EXPECT_FALSE(failure) << *failure;
  }
  std::uint16_t port() const { return relay.boundPort(); }

  DNSForwarder relay;
};

DNSUpstream upstreamOf(std::vector<const testlab::ScriptedDNSUpstream*> servers,
                       std::string interface = "") {
  DNSUpstream upstream;
  for (const auto* server : servers) upstream.servers.push_back(server->address());
  upstream.port = servers.empty() ? 53 : servers.front()->port();
  upstream.interface = std::move(interface);
  return upstream;
}

// The scripted servers listen on one port each; a row with two servers
// needs both on the same port number.
std::uint16_t freePortOnBoth() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = socketAddress(kServerA, 0);
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&at), &length);
    std::uint16_t port = ntohs(at.sin_port);
    FileDescriptor other(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in b = socketAddress(kServerB, port);
    if (::bind(other.get(), reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) return port;
  }
  return 0;
}

// --- Timing ----------------------------------------------------------------------

TEST(DNSForwarder, UpstreamTimingTable) {
  struct Row {
    const char* label;
    std::optional<Behaviour> a, b;  // none: no such server
    bool noUpstream = false;
    int rcode = 0;
    std::optional<std::uint32_t> fromTTL;  // whose answer (A 100, B 200)
    double at = 0;                         // seconds after sending, about
    std::uint64_t failures = 0;
    std::uint64_t slow = 0;
    std::optional<DNSForwarderEvent::Kind> event = std::nullopt;
    bool eventFromA = false;
  };
  const auto timing = scaledTiming();
  Behaviour aRepeats = answerWithTTL(100);
  aRepeats.ignoreFirst = 1;
  Behaviour aLate = answerWithTTL(100);
  aLate.delay = 1.2 * timing.slowAfter;
  Behaviour wrongID = answerWithTTL(100);
  wrongID.kind = Behaviour::Kind::wrongID;
  const std::vector<Row> rows = {
      {"A answers", answerWithTTL(100), answerWithTTL(200), false, 0, 100, 0},
      {"A silent, B answers", silent(), answerWithTTL(200), false, 0, 200, timing.secondQuery},
      {"A SERVFAIL, B answers", rcode(2), answerWithTTL(200), false, 0, 200, 0},
      {"only A, answering the repeat", aRepeats, std::nullopt, false, 0, 100, timing.repeatAll, 0,
       1, DNSForwarderEvent::Kind::slow, true},
      {"A and B silent", silent(), silent(), false, 2, std::nullopt, timing.deadline, 1, 0,
       DNSForwarderEvent::Kind::failed},
      {"A answers late", aLate, std::nullopt, false, 0, 100, aLate.delay, 0, 1,
       DNSForwarderEvent::Kind::slow, true},
      {"A and B REFUSED", rcode(5), rcode(5), false, 5, std::nullopt, 0, 1, 0,
       DNSForwarderEvent::Kind::failed},
      {"no upstream", std::nullopt, std::nullopt, true, 2, std::nullopt, 0, 0},
      {"A with a wrong id, B silent", wrongID, silent(), false, 2, std::nullopt, timing.deadline, 1,
       0, DNSForwarderEvent::Kind::failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::uint16_t port = freePortOnBoth();
    ASSERT_NE(port, 0);
    std::optional<testlab::ScriptedDNSUpstream> a, b;
    if (row.a) a.emplace(kServerA, always(*row.a), port);
    if (row.b) b.emplace(kServerB, always(*row.b), port);
    Forwarder forwarder;
    if (!row.noUpstream) {
      std::vector<const testlab::ScriptedDNSUpstream*> servers;
      if (a) servers.push_back(&*a);
      if (b) servers.push_back(&*b);
      forwarder.relay.setUpstream(upstreamOf(servers));
    }
    auto reply = udpAsk(forwarder.port(), "www.timing.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), row.rcode);
    EXPECT_EQ(reply->firstTTL(), row.fromTTL);
    EXPECT_GE(reply->seconds, row.at - 0.01);
    EXPECT_LT(reply->seconds, row.at + 0.8 * kTick);
    DNSForwarderStats stats = forwarder.relay.stats();
    EXPECT_EQ(stats.requests, 1u);
    EXPECT_EQ(stats.responses, 1u);
    EXPECT_EQ(stats.failures, row.failures);
    EXPECT_EQ(stats.slow, row.slow);
    EXPECT_EQ(stats.lastSlow.has_value(), row.slow > 0);
    auto events = forwarder.relay.takeEvents();
    if (row.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind, *row.event);
      EXPECT_EQ(events[0].name, "www.timing.test");
      EXPECT_EQ(events[0].type, DNSMessage::kTypeA);
      EXPECT_EQ(events[0].server, row.eventFromA ? std::optional(kServerA) : std::nullopt);
    } else {
      EXPECT_TRUE(events.empty());
    }
    EXPECT_TRUE(forwarder.relay.takeEvents().empty()) << "taken events are gone";
  }
}

// Steps of queries answered long ago are still ahead on the timer when a
// query needs its own: it still moves on to the next server, and gives up,
// each on time.
TEST(DNSForwarder, TimedStepsComeOnTimeAfterManyAnsweredQueries) {
  const auto timing = scaledTiming();
  std::uint16_t port = freePortOnBoth();
  ASSERT_NE(port, 0);
  testlab::ScriptedDNSUpstream a(
      kServerA,
      [](const std::string& name) {
        return name.starts_with("fast") ? answerWithTTL(100) : silent();
      },
      port);
  testlab::ScriptedDNSUpstream b(
      kServerB,
      [](const std::string& name) {
        return name.starts_with("dead") ? silent() : answerWithTTL(200);
      },
      port);
  Forwarder forwarder;
  forwarder.relay.setUpstream(upstreamOf({&a, &b}));
  auto answerMany = [&](const std::string& prefix) {
    for (int index = 0; index < 30; ++index) {
      auto reply = udpAsk(forwarder.port(), prefix + std::to_string(index) + ".timing.test");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->rcode(), 0);  // from A, or from B once B answered last
    }
  };
  answerMany("fast");
  auto moved = udpAsk(forwarder.port(), "slow.timing.test");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->firstTTL(), 200u);
  EXPECT_GE(moved->seconds, timing.secondQuery - 0.01);
  EXPECT_LT(moved->seconds, timing.secondQuery + 0.8 * kTick);
  answerMany("fast-again");
  auto given = udpAsk(forwarder.port(), "dead.timing.test");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->rcode(), 2);
  EXPECT_GE(given->seconds, timing.deadline - 0.01);
  EXPECT_LT(given->seconds, timing.deadline + 0.8 * kTick);
}

TEST(DNSForwarder, UnusableUpstreamServersFailAtOnceWhileDirectZonesStillWork) {
  testlab::ScriptedDNSUpstream direct(kDirectServer, always(answerWithTTL(300)));
  struct Row {
    const char* label;
    std::vector<IPv4Address> servers;
    bool allowLoopback;
  };
  const std::vector<Row> rows = {
      {"no servers", {}, true},
      {"only loopback servers, loopback not allowed", {kServerA, kServerB}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Forwarder forwarder(scaledTiming(), row.allowLoopback);
    forwarder.relay.setUpstream(DNSUpstream{row.servers, "", 53});
    auto reply = udpAsk(forwarder.port(), "www.example.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 2);
    EXPECT_LT(reply->seconds, 0.8 * kTick);
    EXPECT_EQ(forwarder.relay.stats().failures, 1u);
    auto events = forwarder.relay.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DNSForwarderEvent::Kind::failed);
  }
  // With loopback servers allowed, the direct zone's server on 127.0.0.4 answers.
  Forwarder forwarder;
  forwarder.relay.setUpstream(DNSUpstream{});
  forwarder.relay.setDirectZones(DNSDirectZones{{*DomainName::parse("direct.test")},
                                                DNSUpstream{{kDirectServer}, "", direct.port()}});
  auto reply = udpAsk(forwarder.port(), "www.direct.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rcode(), 0);
  EXPECT_EQ(reply->firstTTL(), 300u);
}

// --- Zones and the hand-off --------------------------------------------------------

struct HandOffRecorder {
  std::mutex lock;
  std::vector<DNSDirectAnswer> answers;

  DirectAnswerHandler handler() {
    return [this](const DNSDirectAnswer& answer) {
      std::lock_guard guard(lock);
      answers.push_back(answer);
    };
  }
  std::vector<DNSDirectAnswer> taken() {
    std::lock_guard guard(lock);
    return std::exchange(answers, {});
  }
};

TEST(DNSForwarder, ZonesPickTheLongestMatchAndNameItInTheHandOff) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  testlab::ScriptedDNSUpstream direct(kDirectServer, always(answerWithTTL(300)));
  Forwarder forwarder;
  HandOffRecorder recorder;
  forwarder.relay.setDirectAnswerHandler(recorder.handler());
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  forwarder.relay.setDirectZones(
      DNSDirectZones{{*DomainName::parse("example.com"), *DomainName::parse("a.example.com")},
                     DNSUpstream{{kDirectServer}, "", direct.port()}});
  struct Row {
    const char* question;
    std::optional<const char*> zone;  // none: through the exit, nothing handed on
    const char* name;
  };
  const std::vector<Row> rows = {
      {"x.a.example.com", "a.example.com", "x.a.example.com"},
      {"example.com", "example.com", "example.com"},
      {"EXAMPLE.com.", "example.com", "example.com"},
      {"b.Example.COM", "example.com", "b.example.com"},
      {"badexample.com", std::nullopt, ""},
      {"com", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.question);
    auto reply = udpAsk(forwarder.port(), row.question);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 0);
    EXPECT_EQ(reply->firstTTL(), row.zone ? 300u : 100u);
    auto answers = recorder.taken();
    if (!row.zone) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].zone.text(), *row.zone);
    EXPECT_EQ(answers[0].name, row.name);
    EXPECT_EQ(answers[0].addresses, std::vector<IPv4Address>{*IPv4Address::parse("198.51.100.1")});
    EXPECT_EQ(answers[0].ttl, 300u);
  }
}

TEST(DNSForwarder, OnlyUsableDirectAnswersAreHandedOn) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  testlab::ScriptedDNSUpstream direct(kDirectServer, [](const std::string& name) {
    Behaviour behaviour = answerWithTTL(300);
    if (name.starts_with("chain.")) behaviour.cname = "target.cdn.test";
    if (name.starts_with("missing.")) behaviour.rcode = 3;
    if (name.starts_with("empty.")) behaviour.addresses = 0;
    if (name.starts_with("many.")) behaviour.addresses = 40;
    return behaviour;
  });
  Forwarder forwarder;
  HandOffRecorder recorder;
  forwarder.relay.setDirectAnswerHandler(recorder.handler());
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  const DNSDirectZones zones{{*DomainName::parse("direct.test")},
                             DNSUpstream{{kDirectServer}, "", direct.port()}};
  forwarder.relay.setDirectZones(zones);
  struct Row {
    const char* question;
    std::uint16_t type;
    int rcode;
    std::size_t handedAddresses;  // 0: nothing handed on
    std::optional<std::uint32_t> ttl;
  };
  const std::vector<Row> rows = {
      {"chain.direct.test", DNSMessage::kTypeA, 0, 1,
       300u},  // the A record's TTL is below the CNAME's
      {"missing.direct.test", DNSMessage::kTypeA, 3, 0, std::nullopt},
      {"www.direct.test", 28, 0, 0, std::nullopt},  // AAAA
      {"empty.direct.test", DNSMessage::kTypeA, 0, 0, std::nullopt},
      {"many.direct.test", DNSMessage::kTypeA, 0, 32, 300u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.question);
    auto reply = udpAsk(forwarder.port(), row.question, row.type);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), row.rcode);
    auto answers = recorder.taken();
    if (row.handedAddresses == 0) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].addresses.size(), row.handedAddresses);
    EXPECT_EQ(answers[0].addresses.front(), *IPv4Address::parse("198.51.100.1"));
    EXPECT_EQ(answers[0].ttl, row.ttl);
  }
  // A direct zone without a usable direct server falls back to the exit and
  // is never handed on.
  forwarder.relay.setDirectZones(DNSDirectZones{zones.zones, DNSUpstream{}});
  auto reply = udpAsk(forwarder.port(), "www.direct.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 100u);
  EXPECT_TRUE(recorder.taken().empty());
  // No handler: nothing handed on, the answer still comes.
  forwarder.relay.setDirectZones(zones);
  forwarder.relay.setDirectAnswerHandler({});
  reply = udpAsk(forwarder.port(), "www.direct.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 300u);
}

TEST(DNSForwarder, ADirectAnswerReachesTheHandlerBeforeTheClient) {
  testlab::ScriptedDNSUpstream direct(kDirectServer, always(answerWithTTL(300)));
  Forwarder forwarder;
  std::atomic<int> handed{0};
  forwarder.relay.setDirectAnswerHandler([&](const DNSDirectAnswer&) {
    // A handler that installs a route takes a while; the reply waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    handed.fetch_add(1);
  });
  forwarder.relay.setDirectZones(DNSDirectZones{{*DomainName::parse("direct.test")},
                                                DNSUpstream{{kDirectServer}, "", direct.port()}});
  for (int round = 1; round <= 5; ++round) {
    auto reply = udpAsk(forwarder.port(), "h" + std::to_string(round) + ".direct.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(handed.load(), round) << "the client got the answer before the hand-off returned";
  }
  auto reply = tcpAsk(forwarder.port(), "tcp.direct.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(handed.load(), 6) << "over TCP too";
}

TEST(DNSForwarder, AStuckHandlerDelaysOnlyItsOwnReplyByTheBudget) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  testlab::ScriptedDNSUpstream direct(kDirectServer, always(answerWithTTL(300)));
  Forwarder forwarder;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  forwarder.relay.setDirectAnswerHandler(
      [released](const DNSDirectAnswer&) { released.wait_for(std::chrono::seconds(3)); });
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  forwarder.relay.setDirectZones(DNSDirectZones{{*DomainName::parse("direct.test")},
                                                DNSUpstream{{kDirectServer}, "", direct.port()}});

  auto direct1 =
      std::async(std::launch::async, [&] { return udpAsk(forwarder.port(), "a.direct.test"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto other = udpAsk(forwarder.port(), "www.exit.test");
  ASSERT_TRUE(other);
  EXPECT_LT(other->seconds, 0.6) << "an exit answer does not wait for the hand-off";
  auto first = direct1.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->firstTTL(), 300u);
  EXPECT_GT(first->seconds, 0.9);
  EXPECT_LT(first->seconds, 1.5);

  // A start while the handler still sleeps returns at once.
  auto start = Clock::now();
  EXPECT_FALSE(forwarder.relay.start());
  EXPECT_LT(since(start), 0.5);
  release.set_value();
  auto after = udpAsk(forwarder.port(), "www.exit.test");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->firstTTL(), 100u) << "the upstream survives a restart";
}

// --- Isolation ---------------------------------------------------------------------

TEST(DNSForwarder, ADeadExitUpstreamHoldsNeitherDirectZonesNorTheSelfTest) {
  testlab::ScriptedDNSUpstream deadExit(kServerA, always(silent()));
  testlab::ScriptedDNSUpstream direct(kDirectServer, always(answerWithTTL(300)));
  const auto timing = scaledTiming();
  Forwarder forwarder;
  forwarder.relay.setUpstream(upstreamOf({&deadExit}));
  forwarder.relay.setDirectZones(DNSDirectZones{{*DomainName::parse("direct.test")},
                                                DNSUpstream{{kDirectServer}, "", direct.port()}});
  forwarder.relay.setDirectAnswerHandler([](const DNSDirectAnswer&) {});

  std::vector<std::future<std::optional<Reply>>> stuck;
  for (int index = 0; index < timing.maxInFlight; ++index) {
    stuck.push_back(std::async(std::launch::async, [&, index] {
      return udpAsk(forwarder.port(), "s" + std::to_string(index) + ".exit.test");
    }));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(0.4 * kTick));
  auto start = Clock::now();
  // (a) The exit budget is spent: a further exit query is refused long before the deadline.
  auto refused = udpAsk(forwarder.port(), "more.exit.test");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rcode(), 2);
  // (b) The direct zone has a budget of its own.
  for (int index = 0; index < 8; ++index) {
    auto reply = udpAsk(forwarder.port(), "d" + std::to_string(index) + ".direct.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 0);
  }
  // (c) The self-test answers.
  EXPECT_TRUE(forwarder.relay.selfTest(2.0));
  EXPECT_LT(since(start), timing.deadline - 0.5 * kTick)
      << "all of it before the stuck queries give up";
  for (auto& query : stuck) {
    auto reply = query.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 2);
  }
}

TEST(DNSForwarder, ARepeatedQueryInProgressIsNotForwardedTwice) {
  Behaviour slow = answerWithTTL(100);
  slow.delay = 0.05;
  testlab::ScriptedDNSUpstream exit(kServerA, always(slow));
  Forwarder forwarder;
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = socketAddress(kLoopback, forwarder.port());
  ::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  Bytes query = DNSMessage::makeQuery(7, "dup.exit.test", DNSMessage::kTypeA, 1232);
  ::send(socket.get(), query.data(), query.size(), 0);
  ::send(socket.get(), query.data(), query.size(), 0);
  ASSERT_TRUE(Sockets::waitReadable(socket.get(), 1.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(exit.udpQueries("dup.exit.test"), 1);
  EXPECT_EQ(forwarder.relay.stats().responses, 1u);
}

// Many clients at once, their queries read and their replies sent in
// batches: every client gets exactly its own replies, forwarded and made-up
// ones alike.
TEST(DNSForwarder, ABurstFromManyClientsIsAnsweredEachToItsOwn) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  DNSForwarderTiming timing = scaledTiming();
  timing.maxInFlight = 1000;
  // Only where each reply goes counts here: a busy machine (a sanitizer
  // build on two cores) must not reach the times at which the forwarder
  // asks again or gives up.
  timing.secondQuery = 4.0;
  timing.repeatAll = 6.0;
  timing.deadline = 8.0;
  Forwarder forwarder(timing);
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  constexpr int kClients = 6;
  constexpr int kPerClient = 60;
  std::vector<FileDescriptor> clients;
  sockaddr_in target = socketAddress(kLoopback, forwarder.port());
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int size = 1 << 20;
    ::setsockopt(clients.back().get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::connect(clients.back().get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  }
  // Query i of client c: id c * 1000 + i; every fifth a self-test, every
  // seventh a second question (FORMERR), the rest forwarded.
  auto nameOf = [](int client, int index) {
    if (index % 5 == 0)
      return "c" + std::to_string(client) + "q" + std::to_string(index) +
             ".selftest.pelorin.invalid";
    return "c" + std::to_string(client) + "q" + std::to_string(index) + ".burst.test";
  };
  for (int index = 0; index < kPerClient; ++index) {
    for (int client = 0; client < kClients; ++client) {
      auto id = static_cast<std::uint16_t>(client * 1000 + index);
      Bytes query = DNSMessage::makeQuery(id, nameOf(client, index), DNSMessage::kTypeA, 1232);
      if (index % 7 == 3) query[5] = 2;
      ::send(clients[static_cast<std::size_t>(client)].get(), query.data(), query.size(), 0);
    }
  }
  for (int client = 0; client < kClients; ++client) {
    SCOPED_TRACE("client " + std::to_string(client));
    std::set<int> seen;
    Bytes buffer(65535);
    auto start = Clock::now();
    while (seen.size() < static_cast<std::size_t>(kPerClient) && since(start) < 10) {
      int fd = clients[static_cast<std::size_t>(client)].get();
      if (!Sockets::waitReadable(fd, 10 - since(start))) break;
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      ASSERT_GE(got, 12);
      Bytes reply(buffer.begin(), buffer.begin() + got);
      int id = (reply[0] << 8) | reply[1];
      ASSERT_EQ(id / 1000, client) << "a reply meant for another client";
      int index = id % 1000;
      EXPECT_TRUE(seen.insert(index).second) << "one reply per query, " << index;
      if (index % 7 == 3) {
        EXPECT_EQ(reply[3] & 0x0F, 1) << index;
        continue;
      }
      auto parsed = DNSMessage::parseResponse(reply);
      EXPECT_EQ(parsed.rcode, 0) << index;
      EXPECT_EQ(parsed.questionName, nameOf(client, index));
      ASSERT_EQ(parsed.answers.size(), 1u) << index;
      EXPECT_EQ(parsed.answers[0].ttl, index % 5 == 0 ? 0u : 100u) << index;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPerClient));
  }
  DNSForwarderStats stats = forwarder.relay.stats();
  EXPECT_EQ(stats.requests, static_cast<std::uint64_t>(kClients * kPerClient));
  EXPECT_EQ(stats.responses, static_cast<std::uint64_t>(kClients * kPerClient));
  EXPECT_EQ(stats.failures, 0u);
}

// Holds the relay's loop while the test wants: a direct-answer handler whose
// copy waits for the gate, copied when the relay takes a new configuration,
// which its loop reads for every query.
struct LoopGate {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false, holding = false, open = false;

  struct HeldCopy {
    std::shared_ptr<LoopGate> gate;
    explicit HeldCopy(std::shared_ptr<LoopGate> held) : gate(std::move(held)) {}
    HeldCopy(const HeldCopy& other) : gate(other.gate) {
      std::unique_lock guard(gate->lock);
      if (!gate->armed) return;
      gate->holding = true;
      gate->changed.notify_all();
      gate->changed.wait(guard, [&] { return gate->open; });
    }
    HeldCopy(HeldCopy&&) = default;
    void operator()(const DNSDirectAnswer&) const {}
  };
};

// More queries than one read takes arrive while the loop is held: each is
// taken in once the loop goes on, though nothing else arrives to wake it
// and no reply leaves meanwhile (the upstream is silent, its times far off).
TEST(DNSForwarder, ABacklogLargerThanOneReadIsTakenInWhole) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(silent()));
  DNSForwarderTiming timing = scaledTiming();
  timing.maxInFlight = 1000;
  timing.secondQuery = 100.0;
  timing.repeatAll = 200.0;
  timing.deadline = 300.0;
  Forwarder forwarder(timing);
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  auto gate = std::make_shared<LoopGate>();
  forwarder.relay.setDirectAnswerHandler(LoopGate::HeldCopy(gate));
  {
    std::lock_guard guard(gate->lock);
    gate->armed = true;
  }
  std::thread holder([&] { forwarder.relay.setDirectAnswerHandler({}); });
  {
    std::unique_lock guard(gate->lock);
    gate->changed.wait(guard, [&] { return gate->holding; });
  }

  FileDescriptor client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = socketAddress(kLoopback, forwarder.port());
  ::connect(client.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  constexpr int kQueries = 200;  // more than three reads' worth
  auto ask = [&](int index) {
    Bytes query = DNSMessage::makeQuery(static_cast<std::uint16_t>(index + 1),
                                        "q" + std::to_string(index) + ".backlog.test",
                                        DNSMessage::kTypeA, 1232);
    ::send(client.get(), query.data(), query.size(), 0);
  };
  ask(0);
  // The loop has read the first and waits for the configuration.
  ASSERT_TRUE(testlab::waitUntil([&] { return forwarder.relay.stats().requests >= 1; }));
  for (int index = 1; index < kQueries; ++index) ask(index);
  {
    std::lock_guard guard(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
  }
  holder.join();
  EXPECT_TRUE(testlab::waitUntil([&] {
    return forwarder.relay.stats().requests == static_cast<std::uint64_t>(kQueries);
  })) << forwarder.relay.stats().requests;
}

// A server whose port is closed refuses at once (ICMP): the next server is
// asked then, not a second-server wait later.
TEST(DNSForwarder, AClosedServerPortMovesOnAtOnce) {
  std::uint16_t port = freePortOnBoth();
  ASSERT_NE(port, 0);
  testlab::ScriptedDNSUpstream b(kServerB, always(answerWithTTL(200)), port);
  Forwarder forwarder;
  forwarder.relay.setUpstream(DNSUpstream{{kServerA, kServerB}, "", port});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto reply = udpAsk(forwarder.port(), "r" + std::to_string(round) + ".closed.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->firstTTL(), 200u);
    EXPECT_LT(reply->seconds, scaledTiming().secondQuery);
  }
  EXPECT_EQ(forwarder.relay.stats().failures, 0u);
}

// --- TCP ---------------------------------------------------------------------------

TEST(DNSForwarder, TCPQueriesGoUpstreamOverTCP) {
  Behaviour truncated = answerWithTTL(100);
  truncated.truncated = true;
  testlab::ScriptedDNSUpstream a(kServerA, [&](const std::string& name) {
    if (name.starts_with("big.")) return truncated;
    if (name.starts_with("silent.")) return silent();
    return answerWithTTL(100);
  });
  Forwarder forwarder;
  forwarder.relay.setUpstream(upstreamOf({&a}));

  auto reply = tcpAsk(forwarder.port(), "www.tcp.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 100u);
  EXPECT_EQ(a.tcpQueries("www.tcp.test"), 1);
  EXPECT_EQ(a.udpQueries("www.tcp.test"), 0);

  // A truncated UDP answer goes back as it is; the client repeats over TCP.
  auto cut = udpAsk(forwarder.port(), "big.tcp.test");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated());
  EXPECT_EQ(a.tcpQueries("big.tcp.test"), 0);
  auto whole = tcpAsk(forwarder.port(), "big.tcp.test");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated());
  EXPECT_EQ(whole->firstTTL(), 100u);

  // A server that never answers over TCP uses up the exchange budget.
  auto failed = tcpAsk(forwarder.port(), "silent.tcp.test");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rcode(), 2);
  EXPECT_GT(failed->seconds, scaledTiming().tcpBudget - 0.05);
}

TEST(DNSForwarder, ARefusedTCPServerMovesOnToTheNext) {
  std::uint16_t port = freePortOnBoth();
  testlab::ScriptedDNSUpstream b(kServerB, always(answerWithTTL(200)), port);
  Forwarder forwarder;
  // 127.0.0.2 has nothing listening on that port: the connection is refused.
  forwarder.relay.setUpstream(DNSUpstream{{kServerA, kServerB}, "", port});
  auto reply = tcpAsk(forwarder.port(), "www.tcp.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 200u);
  EXPECT_LT(reply->seconds, scaledTiming().tcpConnect);
}

TEST(DNSForwarder, SlowAndSurplusTCPClientsAreClosed) {
  const auto timing = scaledTiming();
  Forwarder forwarder;
  auto connectClient = [&] {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = socketAddress(kLoopback, forwarder.port());
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    return socket;
  };
  auto closedWithin = [](int socket, double limit) {
    auto start = Clock::now();
    while (since(start) < limit) {
      if (!Sockets::waitReadable(socket, limit - since(start))) return std::optional<double>();
      std::uint8_t byte;
      if (::recv(socket, &byte, 1, MSG_DONTWAIT) == 0) return std::optional<double>(since(start));
    }
    return std::optional<double>();
  };

  // One byte every 0.9 × tcpIdle: closed tcpIdle after the message's first byte.
  {
    FileDescriptor slow = connectClient();
    Bytes query = DNSMessage::makeQuery(1, "slow.tcp.test", DNSMessage::kTypeA, 1232);
    std::uint8_t length[2] = {0, static_cast<std::uint8_t>(query.size())};
    auto start = Clock::now();
    ::send(slow.get(), length, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::duration<double>(0.9 * timing.tcpIdle));
    ::send(slow.get(), length + 1, 1, MSG_NOSIGNAL);
    auto closed = closedWithin(slow.get(), timing.tcpIdle);
    ASSERT_TRUE(closed);
    EXPECT_NEAR(since(start), timing.tcpIdle, kTick);
  }
  // An idle connection is closed after tcpIdle.
  {
    FileDescriptor idle = connectClient();
    auto closed = closedWithin(idle.get(), 2 * timing.tcpIdle);
    ASSERT_TRUE(closed);
    EXPECT_NEAR(*closed, timing.tcpIdle, kTick);
  }
  // A length of 0 is a framing error.
  {
    FileDescriptor broken = connectClient();
    std::uint8_t zero[2] = {0, 0};
    ::send(broken.get(), zero, 2, MSG_NOSIGNAL);
    EXPECT_TRUE(closedWithin(broken.get(), 0.2));
  }
  // Beyond maxTCP connections, a new one is closed at once.
  std::vector<FileDescriptor> held;
  for (int index = 0; index < timing.maxTCP; ++index) held.push_back(connectClient());
  std::this_thread::sleep_for(std::chrono::duration<double>(0.4 * kTick));
  FileDescriptor surplus = connectClient();
  EXPECT_TRUE(closedWithin(surplus.get(), 0.2));
}

// --- Listeners ---------------------------------------------------------------------

TEST(DNSForwarder, StartOnABusyPortSaysSo) {
  struct Row {
    const char* label;
    int type;
    bool reuse;
  };
  const std::vector<Row> rows = {{"a UDP socket", SOCK_DGRAM, false},
                                 {"a UDP socket with SO_REUSEADDR", SOCK_DGRAM, true},
                                 {"a TCP listener", SOCK_STREAM, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FileDescriptor holder(::socket(AF_INET, row.type | SOCK_CLOEXEC, 0));
    int yes = 1;
    if (row.reuse) ::setsockopt(holder.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at = socketAddress(kLoopback, 0);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    if (row.type == SOCK_STREAM) ::listen(holder.get(), 1);
    socklen_t length = sizeof at;
    ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&at), &length);
    std::uint16_t port = ntohs(at.sin_port);
    DNSForwarder relay(kLoopback, port, scaledTiming(), true);
    auto failure = relay.start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "порт " + std::to_string(port) + " занят: Address already in use");
    EXPECT_EQ(relay.boundPort(), 0);
    EXPECT_FALSE(relay.selfTest(0.2));
    EXPECT_FALSE(relay.probeListener(0.2));
  }
}

TEST(DNSForwarder, ASecondStartGivesFreshCountersAndKeepsTheConfiguration) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  Forwarder forwarder;
  EXPECT_FALSE(forwarder.relay.probeListener(0.3)) << "no upstream: SERVFAIL";
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  ASSERT_TRUE(udpAsk(forwarder.port(), "one.test"));
  auto probe = forwarder.relay.probeListener(1.0);
  ASSERT_TRUE(probe);
  EXPECT_GE(*probe, 0.0);
  EXPECT_EQ(exit.udpQueries(""), 1) << "the probe asks the root through the normal path";
  EXPECT_EQ(forwarder.relay.stats().requests, 3u);
  EXPECT_FALSE(forwarder.relay.start());
  EXPECT_EQ(forwarder.relay.stats(), DNSForwarderStats{});
  auto reply = udpAsk(forwarder.port(), "two.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 100u);
  EXPECT_TRUE(forwarder.relay.selfTest(1.0));
}

TEST(DNSForwarder, SideListenersFollowTheWantedList) {
  testlab::ScriptedDNSUpstream exit(kServerA, always(answerWithTTL(100)));
  const IPv4Address sideA = *IPv4Address::parse("127.0.0.5");
  const IPv4Address sideB = *IPv4Address::parse("127.0.0.6");
  DNSForwarder idle(kLoopback, 0, scaledTiming(), true);
  EXPECT_TRUE(idle.addSideListener({sideA}).empty()) << "not running: nothing opened";

  Forwarder forwarder;
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  std::uint16_t port = forwarder.port();
  auto holder = std::make_unique<FileDescriptor>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at = socketAddress(sideB, port);
  ASSERT_EQ(::bind(holder->get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

  auto failures = forwarder.relay.addSideListener({sideA, sideB});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[sideB], "порт " + std::to_string(port) + " занят: Address already in use");
  auto reply = udpAsk(port, "side.test", DNSMessage::kTypeA, sideA);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 100u);
  EXPECT_TRUE(tcpAsk(port, "side.test", sideA));

  holder.reset();
  EXPECT_TRUE(forwarder.relay.addSideListener({sideA, sideB}).empty())
      << "a failed address is tried again";
  EXPECT_TRUE(udpAsk(port, "side.test", DNSMessage::kTypeA, sideB));

  EXPECT_TRUE(forwarder.relay.addSideListener({sideB}).empty());
  EXPECT_FALSE(tcpAsk(port, "side.test", sideA, 0.3)) << "an address no longer wanted is closed";
  forwarder.relay.closeSideListeners();
  EXPECT_FALSE(tcpAsk(port, "side.test", sideB, 0.3));
  EXPECT_TRUE(udpAsk(port, "main.test")) << "the main listener stays";
}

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
  sockaddr_in target = socketAddress(kLoopback, forwarder.port());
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
    sockaddr_in at = socketAddress(kServerA, port);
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

// --- An upstream bound to an interface (root, namespaces) --------------------------------

TEST(DNSForwarderLab, QueriesLeaveByTheUpstreamsInterfaceOverUDPAndTCP) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  // The client reaches 198.51.100.53 two ways: through "up" (by interface
  // only) and through "other" (its preferred route). Each side runs dnsmasq
  // on that address with its own answer.
  testlab::NetworkNamespace client, up, other;
  testlab::VethPair upLink({&client, "fwd-up", {*IPv4Address::parse("10.77.1.1"), 24}},
                           {&up, "up0", {*IPv4Address::parse("10.77.1.2"), 24}});
  testlab::VethPair otherLink({&client, "fwd-other", {*IPv4Address::parse("10.77.2.1"), 24}},
                              {&other, "other0", {*IPv4Address::parse("10.77.2.2"), 24}});
  client.execOrThrow(
      {"ip", "route", "add", "198.51.100.53/32", "via", "10.77.2.2", "dev", "fwd-other"});
  client.execOrThrow({"ip", "route", "add", "198.51.100.53/32", "via", "10.77.1.2", "dev", "fwd-up",
                      "metric", "100"});
  for (const auto* space : {&up, &other}) {
    space->execOrThrow({"ip", "addr", "add", "198.51.100.53/32", "dev", "lo"});
  }
  testlab::DnsRecords upRecords{
      {{"www.lab.test", *IPv4Address::parse("192.0.2.7"), 300}}, {}, {"lab.test"}};
  testlab::DnsRecords otherRecords{
      {{"www.lab.test", *IPv4Address::parse("192.0.2.66"), 300}}, {}, {"lab.test"}};
  testlab::DnsmasqServer upDNS(up, *IPv4Address::parse("198.51.100.53"), 53, upRecords);
  testlab::DnsmasqServer otherDNS(other, *IPv4Address::parse("198.51.100.53"), 53, otherRecords);

  DNSForwarder relay(kLoopback, 0, DNSForwarderTiming::standard(), false);
  client.run([&] { EXPECT_FALSE(relay.start()); });
  struct Row {
    const char* interface;
    const char* expected;
  };
  for (const Row& row : {Row{"fwd-up", "192.0.2.7"}, Row{"", "192.0.2.66"}}) {
    SCOPED_TRACE(std::string("interface \"") + row.interface + "\"");
    relay.setUpstream(DNSUpstream{{*IPv4Address::parse("198.51.100.53")}, row.interface, 53});
    client.run([&] {
      auto viaUDP = udpAsk(relay.boundPort(), "www.lab.test");
      ASSERT_TRUE(viaUDP);
      ASSERT_EQ(viaUDP->response().answers.size(), 1u);
      EXPECT_EQ(viaUDP->response().answers[0].ipv4, IPv4Address::parse(row.expected));
      auto viaTCP = tcpAsk(relay.boundPort(), "www.lab.test");
      ASSERT_TRUE(viaTCP);
      ASSERT_EQ(viaTCP->response().answers.size(), 1u);
      EXPECT_EQ(viaTCP->response().answers[0].ipv4, IPv4Address::parse(row.expected));
    });
  }
}

}  // namespace
}  // namespace pelorin::dns_forwarder_test
