// The kernel's answers to a route, rule and link dump, recorded in a
// namespace of their own (testdata/netlink/record.sh) beside what ip listed
// for the same tables: decoded, they are ip's listing entry for entry; cut,
// unfinished, failed or interrupted, they are no reading.
#include "platform-linux/routes/netlink_route_answers.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <cstring>
#include <string>
#include <variant>

#include "testlab/test_files.h"

namespace pelorin::netlink_route_answers_test {
namespace {

// Loads a fresh copy of the three recordings, so a test can spoil its own without touching
// another's.
struct Recorded {
  std::string routes = testlab::fixtureText("netlink/routes.bin");
  std::string rules = testlab::fixtureText("netlink/rules.bin");
  std::string links = testlab::fixtureText("netlink/links.bin");

  // The views point into this object's strings: it must outlive them, and changing a string calls
  // for a new answers().
  NetlinkRouteAnswers answers() const { return {routes, rules, links}; }
};

// Copies the header out, since the bytes of a string at a given offset need not be aligned for an
// nlmsghdr. `at` must leave a whole header before the end.
nlmsghdr headerAt(const std::string& answer, std::size_t at) {
  nlmsghdr header{};
  std::memcpy(&header, answer.data() + at, sizeof header);
  return header;
}

void setHeaderAt(std::string& answer, std::size_t at, const nlmsghdr& header) {
  std::memcpy(answer.data() + at, &header, sizeof header);
}

TEST(NetlinkRouteAnswers, RecordedAnswersReadAsIPListedThem) {
  const Recorded recorded;
  const std::optional<RouteSnapshot> decoded = decodeNetlinkRouteAnswers(recorded.answers());
  ASSERT_TRUE(decoded.has_value());
  // Status 0 lets read() parse the text, so the expected values come through the JSON path and the
  // two decoders are held against each other.
  const auto listed = RouteSnapshot::read({0, testlab::fixtureText("netlink/routes.json"), ""},
                                          {0, testlab::fixtureText("netlink/rules.json"), ""});
  ASSERT_TRUE(std::holds_alternative<RouteSnapshot>(listed));
  const RouteSnapshot& ip = std::get<RouteSnapshot>(listed);
  // An ASSERT, because the loop below indexes both lists by the length of one.
  ASSERT_EQ(decoded->routes.size(), ip.routes.size());
  for (std::size_t index = 0; index < ip.routes.size(); ++index)
    EXPECT_EQ(decoded->routes[index], ip.routes[index]) << "route " << ip.routes[index].destination;
  ASSERT_EQ(decoded->rules.size(), ip.rules.size());
  for (std::size_t index = 0; index < ip.rules.size(); ++index)
    EXPECT_EQ(decoded->rules[index], ip.rules[index]) << "rule " << ip.rules[index].priority;
}

TEST(NetlinkRouteAnswers, InterfacesAreNamedByTheLinkAnswer) {
  const Recorded recorded;
  const std::optional<RouteSnapshot> decoded = decodeNetlinkRouteAnswers(recorded.answers());
  ASSERT_TRUE(decoded.has_value());
  // The checks sit inside a loop and would pass unseen if the route were missing; the flag proves
  // that the multipath one was met.
  bool sawMultipath = false;
  for (const IPRouteEntry& route : decoded->routes) {
    if (route.destination == "198.51.100.128/26") {
      EXPECT_EQ(route.device, "link1");
      EXPECT_EQ(route.gateway, "198.51.100.1");
      EXPECT_EQ(route.table, 5201);
    }
    if (route.destination == "203.0.113.0/26") {
      sawMultipath = true;
      ASSERT_EQ(route.nexthops.size(), 2u);
      EXPECT_EQ(route.nexthops[0].device, "link0");
      EXPECT_EQ(route.nexthops[1].device, "link1");
    }
  }
  EXPECT_TRUE(sawMultipath);

  // Without the link answer's entries an index reads as ip writes it.
  Recorded nameless = recorded;
  // Keeps just the closing "done": a 16-byte header and a 4-byte payload, 20 bytes in all. The
  // answer is still whole, so decoding succeeds with no names known.
  nameless.links = nameless.links.substr(nameless.links.size() - NLMSG_ALIGN(NLMSG_LENGTH(4)));
  ASSERT_EQ(headerAt(nameless.links, 0).nlmsg_type, NLMSG_DONE);
  const std::optional<RouteSnapshot> unnamed = decodeNetlinkRouteAnswers(nameless.answers());
  ASSERT_TRUE(unnamed.has_value());
  for (const IPRouteEntry& route : unnamed->routes) {
    // Routes without a device of their own, such as multipath ones, are passed over.
    if (route.device) EXPECT_EQ(route.device->rfind("if", 0), 0u) << *route.device;
  }
}

TEST(NetlinkRouteAnswers, AnAnswerNotWholeIsNoReading) {
  // `answer` picks the recording to spoil and `spoil` damages it in place, so each case breaks one
  // answer and leaves the other two whole.
  struct Case {
    const char* what;
    std::string Recorded::*answer;
    void (*spoil)(std::string&);
  };
  // Between them the cases reach the different ways eachMessage can refuse: bytes that run out
  // before "done", an interrupted flag, an error type and a length beyond the end. The empty
  // answer never enters its loop.
  const Case cases[] = {
      {"routes without their end", &Recorded::routes,
       [](std::string& bytes) { bytes.resize(bytes.size() - NLMSG_ALIGN(NLMSG_LENGTH(4))); }},
      {"rules cut inside a message", &Recorded::rules,
       [](std::string& bytes) { bytes.resize(bytes.size() / 2 + 1); }},
      {"links empty", &Recorded::links, [](std::string& bytes) { bytes.clear(); }},
      {"a route answer interrupted", &Recorded::routes,
       [](std::string& bytes) {
         nlmsghdr first = headerAt(bytes, 0);
         first.nlmsg_flags |= NLM_F_DUMP_INTR;
         setHeaderAt(bytes, 0, first);
       }},
      {"a rule answer that is an error", &Recorded::rules,
       [](std::string& bytes) {
         nlmsghdr first = headerAt(bytes, 0);
         first.nlmsg_type = NLMSG_ERROR;
         setHeaderAt(bytes, 0, first);
       }},
      {"a link message longer than the answer", &Recorded::links,
       [](std::string& bytes) {
         nlmsghdr first = headerAt(bytes, 0);
         // Four bytes more than the whole answer holds, so the upper bound on the length refuses
         // the first message.
         first.nlmsg_len = static_cast<std::uint32_t>(bytes.size() + 4);
         setHeaderAt(bytes, 0, first);
       }},
  };
  for (const Case& test : cases) {
    // Built anew in each round, so the damage of one case does not carry into the next.
    Recorded recorded;
    test.spoil(recorded.*test.answer);
    EXPECT_FALSE(decodeNetlinkRouteAnswers(recorded.answers()).has_value()) << test.what;
  }
}

TEST(NetlinkRouteAnswers, AnAnswerNeedNotLieOnAnAlignedAddress) {
  const Recorded recorded;
  // One byte in front moves the messages off whatever alignment the string's buffer has. The
  // string is named because the view taken from it must stay valid through the decoding.
  const std::string shifted = " " + recorded.routes;
  NetlinkRouteAnswers answers = recorded.answers();
  answers.routes = std::string_view(shifted).substr(1);
  const std::optional<RouteSnapshot> decoded = decodeNetlinkRouteAnswers(answers);
  ASSERT_TRUE(decoded.has_value());
  // The shift must not change the result, so the routes equal those of the unshifted answer.
  EXPECT_EQ(decoded->routes, decodeNetlinkRouteAnswers(recorded.answers())->routes);
}

}  // namespace
}  // namespace pelorin::netlink_route_answers_test
