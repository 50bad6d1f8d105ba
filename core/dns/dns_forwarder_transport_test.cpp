/*
 * Exercises the relay from outside, over real sockets: queries over TCP, limits on TCP clients,
 * busy ports, restarts, side listeners and the choice of the outgoing interface. Most tests run on
 * loopback against scripted servers, whose answers are told apart by their TTL, and the last one
 * uses network namespaces with a dnsmasq on each side. Time limits are written as multiples of the
 * relay's own timing values, so they follow when those change.
 */
#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_forwarder_test_support.h"
#include "core/socket/sockets.h"

namespace pelorin::dns_forwarder_test {
namespace {

// --- TCP ---------------------------------------------------------------------------

TEST(DNSForwarder, TCPQueriesGoUpstreamOverTCP) {
  // The flag is expected back only over UDP; the same name asked over TCP below must come whole.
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
  // The upstream transport follows the client's: a TCP query must not touch the server's UDP side.
  EXPECT_EQ(a.tcpQueries("www.tcp.test"), 1);
  EXPECT_EQ(a.udpQueries("www.tcp.test"), 0);

  // A truncated UDP answer goes back as it is; the client repeats over TCP.
  auto cut = udpAsk(forwarder.port(), "big.tcp.test");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated());
  // The relay must not repeat a truncated query over TCP by itself.
  EXPECT_EQ(a.tcpQueries("big.tcp.test"), 0);
  auto whole = tcpAsk(forwarder.port(), "big.tcp.test");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated());
  EXPECT_EQ(whole->firstTTL(), 100u);

  // A server that never answers over TCP uses up the exchange budget.
  auto failed = tcpAsk(forwarder.port(), "silent.tcp.test");
  ASSERT_TRUE(failed);
  // Rcode 2 is SERVFAIL.
  EXPECT_EQ(failed->rcode(), 2);
  // The failure must not come before the budget is used up; 0.05 s is the tolerance.
  EXPECT_GT(failed->seconds, scaledTiming().tcpBudget - 0.05);
}

TEST(DNSForwarder, ARefusedTCPServerMovesOnToTheNext) {
  // An upstream has one port for all its servers, so the test needs a number that is free on both
  // addresses: one server listens on it and the other refuses.
  std::uint16_t port = freePortOnBoth();
  testlab::ScriptedDNSUpstream b(kServerB, always(answerWithTTL(200)), port);
  Forwarder forwarder;
  // 127.0.0.2 has nothing listening on that port: the connection is refused.
  forwarder.relay.setUpstream(DNSUpstream{{kServerA, kServerB}, "", port});
  auto reply = tcpAsk(forwarder.port(), "www.tcp.test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->firstTTL(), 200u);
  // Faster than the connect timeout, so it was the refusal that moved the relay on and not the
  // timer.
  EXPECT_LT(reply->seconds, scaledTiming().tcpConnect);
}

TEST(DNSForwarder, SlowAndSurplusTCPClientsAreClosed) {
  const auto timing = scaledTiming();
  Forwarder forwarder;
  auto connectClient = [&] {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = Sockets::inetAddress(kLoopback, forwarder.port());
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    return socket;
  };
  // Gives the seconds until the relay closed the connection, or nothing if the limit passed first.
  // Only a `recv` of 0, the peer's orderly close, counts; data or an error goes round the loop
  // again.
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
    // The TCP length prefix is two bytes, high byte first. The high byte can be 0 because this
    // short query is under 256 bytes.
    std::uint8_t length[2] = {0, static_cast<std::uint8_t>(query.size())};
    auto start = Clock::now();
    ::send(slow.get(), length, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::duration<double>(0.9 * timing.tcpIdle));
    ::send(slow.get(), length + 1, 1, MSG_NOSIGNAL);
    // This wait starts at 0.9 × tcpIdle and so reaches to 1.9 × tcpIdle. If each byte restarted
    // the timer, the close would come only at about that end, far from the time checked below.
    auto closed = closedWithin(slow.get(), timing.tcpIdle);
    ASSERT_TRUE(closed);
    EXPECT_NEAR(since(start), timing.tcpIdle, kTick);
  }
  // An idle connection is closed after tcpIdle.
  {
    FileDescriptor idle = connectClient();
    // Twice the expected time, so that a late close is reported with its time instead of as none.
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
  // The descriptors are kept in `held` so that the connections stay open and go on counting
  // against the limit.
  for (int index = 0; index < timing.maxTCP; ++index) held.push_back(connectClient());
  // `connect` succeeds once the kernel has done the handshake, before the relay accepts. The pause
  // lets the relay take in all the held connections first. For the same reason the surplus client
  // connects without error and is judged by its close.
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
  // The second row matters because Linux lets two UDP sockets share a port when both set
  // SO_REUSEADDR; the relay must still report the port as busy. The third shows that a holder on
  // TCP alone is enough to fail the start.
  const std::vector<Row> rows = {{"a UDP socket", SOCK_DGRAM, false},
                                 {"a UDP socket with SO_REUSEADDR", SOCK_DGRAM, true},
                                 {"a TCP listener", SOCK_STREAM, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FileDescriptor holder(::socket(AF_INET, row.type | SOCK_CLOEXEC, 0));
    int yes = 1;
    if (row.reuse) ::setsockopt(holder.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Port 0 lets the kernel pick a free port, which `getsockname` reads back below.
    sockaddr_in at = Sockets::inetAddress(kLoopback, 0);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    if (row.type == SOCK_STREAM) ::listen(holder.get(), 1);
    socklen_t length = sizeof at;
    ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&at), &length);
    std::uint16_t port = ntohs(at.sin_port);
    DNSForwarder relay(kLoopback, port, scaledTiming(), true);
    auto failure = relay.start();
    ASSERT_TRUE(failure);
    // The end of the message is the system's text for EADDRINUSE.
    EXPECT_EQ(*failure, "порт " + std::to_string(port) + " занят: Address already in use");
    // A failed start leaves no port bound, and neither check gets an answer.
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
  // Only the second probe reached the server; the first ran before there was an upstream.
  EXPECT_EQ(exit.udpQueries(""), 1) << "the probe asks the root through the normal path";
  // The two probes and one.test: the probe that got SERVFAIL counts as a request too.
  EXPECT_EQ(forwarder.relay.stats().requests, 3u);
  // `start` returns the failure, so false means that it started.
  EXPECT_FALSE(forwarder.relay.start());
  EXPECT_EQ(forwarder.relay.stats(), DNSForwarderStats{});
  // No `setUpstream` since the restart: an answer shows that the configuration was kept.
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
  // Takes the relay's port on the second address, so that opening a side listener there fails. The
  // pointer lets the test free the port halfway by a reset.
  auto holder = std::make_unique<FileDescriptor>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at = Sockets::inetAddress(sideB, port);
  ASSERT_EQ(::bind(holder->get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

  auto failures = forwarder.relay.addSideListener({sideA, sideB});
  // One busy address must not stop the other: the first is left out of the failures and answers
  // below.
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

  // The list is the whole set wanted, not an addition: leaving out the first address closes it,
  // while the second stays open.
  EXPECT_TRUE(forwarder.relay.addSideListener({sideB}).empty());
  EXPECT_FALSE(tcpAsk(port, "side.test", sideA, 0.3)) << "an address no longer wanted is closed";
  forwarder.relay.closeSideListeners();
  EXPECT_FALSE(tcpAsk(port, "side.test", sideB, 0.3));
  EXPECT_TRUE(udpAsk(port, "main.test")) << "the main listener stays";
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
  // A route without a metric has metric 0 and wins over this one with 100, so ordinary traffic
  // goes through "other". This route is used only by a socket bound to its interface.
  client.execOrThrow({"ip", "route", "add", "198.51.100.53/32", "via", "10.77.1.2", "dev", "fwd-up",
                      "metric", "100"});
  // Both sides own the same address, so only the path a query took decides which server answers.
  for (const auto* space : {&up, &other}) {
    space->execOrThrow({"ip", "addr", "add", "198.51.100.53/32", "dev", "lo"});
  }
  // The two record sets differ in the address alone, which thus shows the path taken.
  testlab::DnsRecords upRecords{
      {{"www.lab.test", *IPv4Address::parse("192.0.2.7"), 300}}, {}, {"lab.test"}};
  testlab::DnsRecords otherRecords{
      {{"www.lab.test", *IPv4Address::parse("192.0.2.66"), 300}}, {}, {"lab.test"}};
  testlab::DnsmasqServer upDNS(up, *IPv4Address::parse("198.51.100.53"), 53, upRecords);
  testlab::DnsmasqServer otherDNS(other, *IPv4Address::parse("198.51.100.53"), 53, otherRecords);

  DNSForwarder relay(kLoopback, 0, DNSForwarderTiming::standard(), false);
  // Started inside the namespace because a socket belongs to the namespace of the thread that
  // opens it, and a new thread inherits that of its creator.
  client.run([&] { EXPECT_FALSE(relay.start()); });
  struct Row {
    const char* interface;
    const char* expected;
  };
  // One running relay serves both rows, so the second also shows that a new upstream takes effect
  // without a restart.
  for (const Row& row : {Row{"fwd-up", "192.0.2.7"}, Row{"", "192.0.2.66"}}) {
    SCOPED_TRACE(std::string("interface \"") + row.interface + "\"");
    relay.setUpstream(DNSUpstream{{*IPv4Address::parse("198.51.100.53")}, row.interface, 53});
    // A failed ASSERT leaves only this lambda: the rest of the row is skipped and the next row
    // still runs.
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
