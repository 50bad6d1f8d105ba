/*
 * Checks the decoding of route and rule JSON, the exact words of the `ip` commands, and the
 * reading of the tool's answers, all on literal text without running a command. Small helpers turn
 * JSON or a prefix into the value under test, and the wider checks loop over tables of cases that
 * print their input or name on failure. The expected lists compare order as well as content, so a
 * changed constant or a moved word in a builder shows up here.
 */
#include "platform-linux/routes/linux_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::linux_routing_test {
namespace {

using Words = std::vector<std::string>;

IPRouteEntry route(std::string_view json) {
  return IPRouteEntry::decode(parseJSON(json));
}
IPRuleEntry rule(std::string_view json) {
  return IPRuleEntry::decode(parseJSON(json));
}
// The prefix is dereferenced unchecked, so a test must pass text that parses.
RouteSpec spec(std::string_view destination, RouteSpec::Target target) {
  return RouteSpec{*IPv4Network::parse(destination), std::move(target)};
}

TEST(IPRouteEntry, MinimalObjectTakesTheDefaults) {
  IPRouteEntry entry = route(R"({"dst":"default","gateway":"192.168.1.1","dev":"eth0"})");
  EXPECT_EQ(entry.type, 1);
  EXPECT_EQ(entry.table, 254);
  EXPECT_EQ(entry.metric, 0);
  // Protocol and scope have no default: they stay absent, while type, table and metric fall back
  // to plain numbers.
  EXPECT_FALSE(entry.proto);
  EXPECT_FALSE(entry.scope);
  EXPECT_TRUE(entry.flags.empty());
  EXPECT_TRUE(entry.nexthops.empty());
  // An empty object still decodes; the destination is then empty text, not an error.
  EXPECT_TRUE(route("{}").destination.empty());
}

// Each row gives one JSON object and the type, table and metric it must decode to. A type is read
// alike from "throw", 9 and "9", while unreadable values fall back to 1, 254 and 0. Metrics take
// decimal text with an optional plus sign, so "+7" is 7, but "0x14", 2.5 and a number too large
// for 64 bits give 0.
TEST(IPRouteEntry, LenientFields) {
  struct Case {
    std::string json;
    std::int64_t type;
    std::int64_t table;
    std::int64_t metric;
  } cases[] = {
      {R"({"type":"throw"})", 9, 254, 0},
      {R"({"type":9})", 9, 254, 0},
      {R"({"type":"9"})", 9, 254, 0},
      {R"({"type":"nonsense"})", 1, 254, 0},
      {R"({"type":true})", 1, 254, 0},
      {R"({"table":"main"})", 1, 254, 0},
      {R"({"table":5200})", 1, 5200, 0},
      {R"({"table":"5200"})", 1, 5200, 0},
      {R"({"table":"vpn"})", 1, 254, 0},
      {R"({"table":"local"})", 1, 255, 0},
      {R"({"metric":"20"})", 1, 254, 20},
      {R"({"metric":"0x14"})", 1, 254, 0},
      {R"({"metric":2.5})", 1, 254, 0},
      {R"({"metric":null})", 1, 254, 0},
      {R"({"metric":"+7"})", 1, 254, 7},
      {R"({"metric":"99999999999999999999"})", 1, 254, 0},
      {R"({"type":"unreachable","table":"default"})", 7, 253, 0},
  };
  for (const Case& c : cases) {
    // All three fields are checked on every row, so a bad value in one field is also shown not to
    // disturb the others.
    IPRouteEntry entry = route(c.json);
    EXPECT_EQ(entry.type, c.type) << c.json;
    EXPECT_EQ(entry.table, c.table) << c.json;
    EXPECT_EQ(entry.metric, c.metric) << c.json;
  }
  // A number in a text field is taken as its text, here "0".
  EXPECT_EQ(route(R"({"dst":0})").destination, "0");
  // Both the name and the number of a type lead to the same answer. A throw route, type 9, is not
  // a reject: it only ends the lookup in its own table.
  EXPECT_TRUE(route(R"({"type":"blackhole"})").isReject());
  EXPECT_TRUE(route(R"({"type":8})").isReject());
  EXPECT_FALSE(route(R"({"type":9})").isReject());
}

TEST(IPRouteEntry, NextHopsAndFlags) {
  // Of three elements one survives: the number is no object, and the last hop names no device.
  IPRouteEntry hops =
      route(R"({"nexthops":[{"gateway":"10.0.0.1","dev":"a"},3,{"gateway":"10.0.0.2"}]})");
  // An assertion and not an expectation, because the next lines index the first hop.
  ASSERT_EQ(hops.nexthops.size(), 1u);
  EXPECT_EQ(hops.nexthops[0].gateway, "10.0.0.1");
  EXPECT_EQ(hops.nexthops[0].device, "a");
  EXPECT_TRUE(route(R"({"nexthops":{"gateway":"10.0.0.1"}})").nexthops.empty());
  EXPECT_TRUE(route(R"({"flags":"onlink"})").flags.empty());
  // One element that is not text empties the whole flag list, whereas a bad next hop is only
  // skipped by itself.
  EXPECT_TRUE(route(R"({"flags":["onlink",1]})").flags.empty());
  EXPECT_EQ(route(R"({"flags":["onlink","pervasive"]})").flags, (Words{"onlink", "pervasive"}));
}

TEST(IPRuleEntry, LenientFields) {
  IPRuleEntry local = rule(R"({"priority":0,"src":"all","table":"local"})");
  EXPECT_EQ(local.priority, 0);
  EXPECT_EQ(local.source, "all");
  EXPECT_EQ(local.table, 255);
  // None of the selector keys are in the object, so every flag must keep its false default.
  EXPECT_FALSE(local.isNegated || local.isL3Master || local.hasUIDRange || local.hasPacketSelector);

  // Mixes lenient forms in one rule: a priority written as text, a key whose value is null, and a
  // mark kept as printed instead of being turned into a number.
  IPRuleEntry negated = rule(R"({"priority":"10","not":null,"fwmark":"0xca6c","table":"vpn"})");
  EXPECT_EQ(negated.priority, 10);
  EXPECT_TRUE(negated.isNegated);
  EXPECT_EQ(negated.fwmark, "0xca6c");
  EXPECT_FALSE(negated.table) << "an unknown table name is absent for a rule";

  // One end of a user ID range is enough to set the flag.
  EXPECT_TRUE(rule(R"({"uid_end":1000})").hasUIDRange);
  EXPECT_TRUE(rule(R"({"tos":"0x10"})").hasPacketSelector);
  // Port ranges have keys of their own.
  EXPECT_TRUE(rule(R"({"sport_start":1000,"sport_end":2000})").hasPacketSelector);
  EXPECT_TRUE(rule(R"({"dport_start":2000,"dport_end":3000})").hasPacketSelector);
  EXPECT_TRUE(rule(R"({"l3mdev":true})").isL3Master);
  // Here 0 is a real value and must be told apart from an absent field, so the comparison is
  // against the optional.
  EXPECT_EQ(rule(R"({"suppress_prefixlen":"0","protocol":157})").suppressPrefixLength, 0);
  // Priority is a plain integer, so this expects the fallback value 0 for an array.
  EXPECT_FALSE(rule(R"({"priority":[1]})").priority);
}

// Every one of these must give no list from both parsers: blank output, a bare object or null, a
// cut-off array, an array with a stray number, text that is not valid UTF-8, and the tool's own
// error message.
TEST(LinuxRouting, ListingsThatAreNotArraysOfObjectsGiveNoList) {
  const char* broken[] = {
      "",
      "  ",
      "{}",
      R"([{"dst":"default"})",
      R"([{"dst":"default"}, 3])",
      "null",
      "[{\"dst\":\"\xff\"}]",
      "Error: ipv4: FIB table does not exist.",
  };
  for (const char* text : broken) {
    EXPECT_FALSE(IPRouteEntry::parseList(text)) << text;
    EXPECT_FALSE(IPRuleEntry::parseList(text)) << text;
  }
  // An empty array with blanks around it is a good answer with no entries, unlike the broken texts
  // above.
  EXPECT_EQ(IPRouteEntry::parseList(" \n[]\n")->size(), 0u);
  // An unknown key with a nested value is ignored and does not spoil the rest of the rule.
  EXPECT_EQ(
      IPRuleEntry::parseList(R"([{"priority":"5200","unknown":{"x":[1]}}])")->front().priority,
      5200);
}

TEST(LinuxRouting, ArgumentLists) {
  // Shared by the replace and delete rows, so their expected lists show that only the deletion
  // leaves out "dev eth0".
  const RouteSpec halfViaGateway =
      spec("0.0.0.0/1", RouteSpec::Target::gateway(*IPv4Address::parse("192.168.1.1")));
  // Each row pairs a builder's result with the full list expected from it. Reject routes appear in
  // both "main" and "5200", which shows the metric being added for the first and left out for the
  // second.
  struct Case {
    std::string name;
    Words arguments;
    Words expected;
  } cases[] = {
      {"overlay rule",
       LinuxRouting::overlayRuleArguments(),
       {"-4", "rule", "add", "pref", "5200", "lookup", "5200", "proto", "157"}},
      {"replace via gateway with device",
       LinuxRouting::routeArguments("replace", halfViaGateway, "main", "eth0"),
       {"-4", "route", "replace", "0.0.0.0/1", "via", "192.168.1.1", "dev", "eth0", "table", "main",
        "proto", "157"}},
      {"delete never names the device",
       LinuxRouting::routeDeleteArguments(halfViaGateway, "main"),
       {"-4", "route", "del", "0.0.0.0/1", "via", "192.168.1.1", "table", "main", "proto", "157"}},
      {"host route keeps its prefix",
       LinuxRouting::routeArguments(
           "add", spec("198.51.100.10/32", RouteSpec::Target::interface("ppp0")), "5200"),
       {"-4", "route", "add", "198.51.100.10/32", "dev", "ppp0", "table", "5200", "proto", "157"}},
      {"the block in main stands at its own metric",
       LinuxRouting::routeArguments("add", spec("128.0.0.0/1", RouteSpec::Target::reject()),
                                    "main"),
       {"-4", "route", "add", "unreachable", "128.0.0.0/1", "table", "main", "proto", "157",
        "metric", "5200"}},
      {"and is deleted at that metric alone",
       LinuxRouting::routeDeleteArguments(spec("0.0.0.0/1", RouteSpec::Target::reject()), "main"),
       {"-4", "route", "del", "unreachable", "0.0.0.0/1", "table", "main", "proto", "157", "metric",
        "5200"}},
      {"default destination is never the word default",
       LinuxRouting::routeDeleteArguments(spec("0.0.0.0/0", RouteSpec::Target::reject()), "5200"),
       {"-4", "route", "del", "unreachable", "0.0.0.0/0", "table", "5200", "proto", "157"}},
      {"flush",
       LinuxRouting::flushArguments(5201),
       {"-4", "route", "flush", "table", "5201", "proto", "157"}},
      {"rule delete with interface",
       LinuxRouting::ruleDeleteArguments(5199, "eth0"),
       {"-4", "rule", "del", "pref", "5199", "oif", "eth0", "proto", "157"}},
      {"rule delete",
       LinuxRouting::ruleDeleteArguments(5200),
       {"-4", "rule", "del", "pref", "5200", "proto", "157"}},
      {"exact show",
       LinuxRouting::exactShowArguments("main", *IPv4Network::parse("10.0.0.0/8")),
       {"-4", "-j", "-N", "-d", "route", "show", "table", "main", "exact", "10.0.0.0/8"}},
      {"route list",
       LinuxRouting::routeListArguments(),
       {"-4", "-j", "-N", "-d", "route", "show", "table", "all"}},
      {"rule list", LinuxRouting::ruleListArguments(), {"-4", "-j", "-N", "rule", "show"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.arguments, c.expected) << c.name;
}

TEST(LinuxRouting, DeleteOutcome) {
  // Rows run from success to plain failure. The same "No such process" text appears twice with
  // missingIsGone switched, giving `notFound` in one and a failure with the tool's words in the
  // other. In the last row both streams are trimmed and joined, output first: " out " and " err "
  // become "out\nerr".
  struct Case {
    CommandResult result;
    bool missingIsGone;
    RouteOperationResult expected;
  } cases[] = {
      {{0, "", ""}, true, RouteOperationResult::ok()},
      {{2, "", "RTNETLINK answers: File exists"}, false, RouteOperationResult::exists()},
      {{2, "", "RTNETLINK answers: File exists\nNo such process"},
       true,
       RouteOperationResult::exists()},
      {{2, "", "RTNETLINK answers: No such process"}, true, RouteOperationResult::notFound()},
      {{2, "", "RTNETLINK answers: No such process"},
       false,
       RouteOperationResult::failed("RTNETLINK answers: No such process")},
      {{1, "", "Cannot find device \"ppp0\""}, true, RouteOperationResult::notFound()},
      {{2, "", "Error: ipv4: FIB table does not exist.\nNo such file or directory"},
       true,
       RouteOperationResult::notFound()},
      {{2, " out ", " err "}, true, RouteOperationResult::failed("out\nerr")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxRouting::deleteOutcome(c.result, c.missingIsGone), c.expected)
        << c.result.errorOutput;
  }
  // With no output at all the message is made from the status, so it depends on the language in
  // force at the time of the call.
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(LinuxRouting::deleteOutcome({255, "", ""}, true),
            RouteOperationResult::failed("код 255"));
  // Opened while the Russian scope is still alive, so the inner scope has to take precedence.
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(LinuxRouting::deleteOutcome({255, "", ""}, true),
            RouteOperationResult::failed("code 255"));
}

TEST(LinuxRouting, BatchFailures) {
  using Map = std::map<std::int64_t, std::string>;
  struct Case {
    std::string output;
    std::optional<Map> expected;
  } cases[] = {
      {"", std::nullopt},
      {"RTNETLINK answers: File exists\n", std::nullopt},
      {"RTNETLINK answers: File exists\nCommand failed /tmp/pelorin-routes-1.batch:2\n"
       "Error: inet prefix is expected.\n  Cannot find device \"x\"  \nCommand failed "
       "/tmp/pelorin-routes-1.batch:5\n"
       "trailing\n",
       Map{{2, "RTNETLINK answers: File exists"},
           {5, "Error: inet prefix is expected.\nCannot find device \"x\""}}},
      {"Command failed /tmp/odd:name.batch:3\n", Map{{3, ""}}},
      {"Command failed /tmp/a.batch:x\nCommand failed /tmp/a.batch:4",
       Map{{4, "Command failed /tmp/a.batch:x"}}},
      {"one\nCommand failed f:1\ntwo\nCommand failed f:1\n", Map{{1, "two"}}},
  };
  // Comparing the optionals keeps "no failures" apart from a failure with empty text, as in the
  // row that expects 3 with "".
  for (const Case& c : cases)
    EXPECT_EQ(LinuxRouting::batchFailures(c.output), c.expected) << c.output;
}

}  // namespace
}  // namespace pelorin::linux_routing_test
