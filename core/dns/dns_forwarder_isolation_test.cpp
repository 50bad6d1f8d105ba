#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_forwarder_test_support.h"
#include "core/socket/sockets.h"

namespace pelorin::dns_forwarder_test {
namespace {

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
  sockaddr_in target = Sockets::inetAddress(kLoopback, forwarder.port());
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
  sockaddr_in target = Sockets::inetAddress(kLoopback, forwarder.port());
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
  sockaddr_in target = Sockets::inetAddress(kLoopback, forwarder.port());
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

}  // namespace
}  // namespace pelorin::dns_forwarder_test
