/*
 * Runs a relay on loopback against scripted DNS servers and checks, from a client's side, which
 * answer comes, when it comes, and what the relay counts, reports or hands to the direct-answer
 * handler. Upstreams, zones and handlers are set on the running relay, then questions are asked
 * over UDP or TCP. The servers answer with TTLs of their own (A or the exit 100, B 200, the direct
 * server 300), so the TTL of a reply tells who answered it. The timing tests work on
 * scaledTiming(), where one tick is 0.25 s, with windows narrow enough to tell neighbouring steps
 * apart.
 */
#include "core/dns/dns_forwarder.h"

#include "core/dns/dns_forwarder_test_support.h"

namespace pelorin::dns_forwarder_test {
namespace {

// --- Timing ----------------------------------------------------------------------

TEST(DNSForwarder, UpstreamTimingTable) {
  // A row pairs the behaviour of the servers with the outcome. An empty fromTTL stands for a reply
  // without answer records, because firstTTL() is empty for those.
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
  // With no B to turn to, the answer comes with the repeat at 0.5 s. That is past slowAfter (1.25
  // * 0.25 = 0.3125 s), so the row expects a slow event.
  aRepeats.ignoreFirst = 1;
  Behaviour aLate = answerWithTTL(100);
  // 1.2 * 0.3125 = 0.375 s: late enough to count as slow, yet before the repeat at 0.5 s, so the
  // two slow rows reach their answer by different ways.
  aLate.delay = 1.2 * timing.slowAfter;
  // A reply with the wrong id must not end the query: its row expects the same wait until the
  // deadline, and the same code 2, as a silent server.
  Behaviour wrongID = answerWithTTL(100);
  wrongID.kind = Behaviour::Kind::wrongID;
  // REFUSED from both servers reaches the client as code 5 at once, while silence ends in code 2
  // at the deadline; both count as a failure. A relay whose upstream was not set also replies with
  // code 2, but counts no failure and reports no event.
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
    // A DNSUpstream holds one port for its whole server list, so A and B need the same number on
    // their two addresses. Zero means that no such port was found.
    std::uint16_t port = freePortOnBoth();
    ASSERT_NE(port, 0);
    std::optional<testlab::ScriptedDNSUpstream> a, b;
    if (row.a) a.emplace(kServerA, always(*row.a), port);
    if (row.b) b.emplace(kServerB, always(*row.b), port);
    // A new relay for each row starts with zero counters and no events, which is what lets the
    // checks below expect exact totals.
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
    // The window runs from 0.01 s early to 0.2 s late, less than one tick. With A silent and B
    // answering that is 0.24 to 0.45 s, which ends before the repeat at 0.5 s. A row due at 0 must
    // end before 0.2 s, so it cannot have waited for the second query at 0.25 s.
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
      // In these rows the slow events name A, the server that answered; a failed event names no
      // server.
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
        // The prefix picks the script: "fast" names, "fast-again" included, are answered by A,
        // "slow" ones by B alone, and "dead" ones by neither.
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
    // An answered query only has its ticket dropped, and its entry stays on the timer heap. Thirty
    // entries are far below the 1024 at which cancel() sweeps the heap, so they have to leave by
    // coming to the top.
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
  // B's answer has to fall between 0.24 and 0.45 s. If old entries held back the second query, the
  // reply would miss this window.
  EXPECT_GE(moved->seconds, timing.secondQuery - 0.01);
  EXPECT_LT(moved->seconds, timing.secondQuery + 0.8 * kTick);
  answerMany("fast-again");
  auto given = udpAsk(forwarder.port(), "dead.timing.test");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->rcode(), 2);
  // The deadline is 4.4 * 0.25 = 1.1 s, well within the 2 s that udpAsk waits, so giving up shows
  // as a reply with code 2 and not as a missing one.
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
  // Both rows do call setUpstream, with no server the relay may use. Unlike a relay that was given
  // no upstream at all, this counts a failure and reports an event.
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
    // 0.2 s is below the 0.25 s of the second query, so the failure cannot have come from a timed
    // step.
    EXPECT_LT(reply->seconds, 0.8 * kTick);
    EXPECT_EQ(forwarder.relay.stats().failures, 1u);
    auto events = forwarder.relay.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DNSForwarderEvent::Kind::failed);
  }
  // With loopback servers allowed, the direct zone's server on 127.0.0.4 answers.
  Forwarder forwarder;
  // The exit has no servers here, so an answer can only come through the direct zone.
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
  // Guards `answers`: the handler is called while the test's thread is blocked waiting for its
  // reply, so the two sides run on different threads.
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
    // Leaves the list empty, so a row sees just the answers handed on since the last call.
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
  // The zones overlap, and the shorter one comes first: taking the first match instead of the
  // longest would name example.com for x.a.example.com.
  forwarder.relay.setDirectZones(
      DNSDirectZones{{*DomainName::parse("example.com"), *DomainName::parse("a.example.com")},
                     DNSUpstream{{kDirectServer}, "", direct.port()}});
  struct Row {
    const char* question;
    std::optional<const char*> zone;  // none: through the exit, nothing handed on
    const char* name;
  };
  // Matching goes by whole labels, so badexample.com is outside example.com, and so is its parent
  // com. Upper case and a trailing dot make no difference, and the name is handed on in lower case
  // without the dot.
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
    // No wait is needed before reading the recorder, because the hand-off comes before the reply
    // to the client.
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
  // One server plays all the cases, chosen by the first label; a name with no special label gets a
  // plain answer with TTL 300.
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
  // The client gets a reply in each of these cases, but a hand-off needs an A question and at
  // least one address. Of the 40 addresses in the "many" answer, 32 are handed on.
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
  // An empty function takes the handler away. TTL 300 then shows that the zone still goes to the
  // direct server.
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
  // The count is read right after the reply. With the handler's 60 ms sleep before the increment,
  // a reply sent too early would find it one short.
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
  // The wait ends at 3 s or when the promise is set. 3 s is longer than the 2 s a client waits, so
  // a reply that waited for the handler to return would be lost.
  forwarder.relay.setDirectAnswerHandler(
      [released](const DNSDirectAnswer&) { released.wait_for(std::chrono::seconds(3)); });
  forwarder.relay.setUpstream(upstreamOf({&exit}));
  forwarder.relay.setDirectZones(DNSDirectZones{{*DomainName::parse("direct.test")},
                                                DNSUpstream{{kDirectServer}, "", direct.port()}});

  auto direct1 =
      std::async(std::launch::async, [&] { return udpAsk(forwarder.port(), "a.direct.test"); });
  // Gives the first query time to reach the handler, so that the exit question is asked while the
  // handler is blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto other = udpAsk(forwarder.port(), "www.exit.test");
  ASSERT_TRUE(other);
  EXPECT_LT(other->seconds, 0.6) << "an exit answer does not wait for the hand-off";
  auto first = direct1.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->firstTTL(), 300u);
  // The relay gives up on the hand-off after about a second and sends the direct answer anyway,
  // well before the handler would return by itself.
  EXPECT_GT(first->seconds, 0.9);
  EXPECT_LT(first->seconds, 1.5);

  // A start while the handler still sleeps returns at once.
  auto start = Clock::now();
  // start() returns a failure if there is one, so false means success. The handler is still
  // blocked here, as the promise is set only afterwards.
  EXPECT_FALSE(forwarder.relay.start());
  EXPECT_LT(since(start), 0.5);
  release.set_value();
  auto after = udpAsk(forwarder.port(), "www.exit.test");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->firstTTL(), 100u) << "the upstream survives a restart";
}

}  // namespace
}  // namespace pelorin::dns_forwarder_test
