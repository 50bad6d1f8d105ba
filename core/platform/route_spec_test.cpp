/*
 * Checks the text, JSON form, strict reading, equality and hashing of route specs. Small helpers
 * turn literals into networks, addresses and specs, so that a test shows little more than its
 * input and the expected answer. Round trips go through dumped text and `read`, which brings the
 * JSON parser into the check too.
 */
#include "core/platform/route_spec.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json/json_reader.h"

namespace pelorin::route_spec_test {
namespace {

// Only for literals known to parse, since the result is dereferenced at once. Text that has to be
// rejected goes through `read` instead.
IPv4Network net(const char* text) {
  return *IPv4Network::parse(text);
}
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

RouteSpec read(const char* json) {
  JSONValue value = JSONValue::parse(json);
  return RouteSpec::fromJSON(JSONReader(value, JSONDates::secondsSince1970));
}

JSONValue write(const RouteSpec& spec) {
  return spec.toJSON(JSONDates::secondsSince1970);
}

TEST(RouteSpec, HostRouteThroughAGateway) {
  // A bare address is a /32: the JSON leaves the length out, the description shows it.
  RouteSpec spec{net("1.2.3.4"), RouteSpec::Target::gateway(ip("10.0.0.1"))};
  EXPECT_EQ(
      write(spec),
      JSONValue::parse(R"({"destination":"1.2.3.4","target":{"gateway":{"_0":"10.0.0.1"}}})"));
  EXPECT_EQ(spec.description(), "1.2.3.4/32 → 10.0.0.1");
  EXPECT_EQ(read(write(spec).dump().c_str()), spec);
}

TEST(RouteSpec, RejectAndInterfaceTargets) {
  RouteSpec reject{net("0.0.0.0/1"), RouteSpec::Target::reject()};
  EXPECT_EQ(write(reject),
            JSONValue::parse(R"({"destination":"0.0.0.0/1","target":{"reject":{}}})"));
  EXPECT_EQ(reject.description(), "0.0.0.0/1 → reject");
  EXPECT_EQ(read(write(reject).dump().c_str()), reject);

  RouteSpec onLink{net("10.0.0.0/8"), RouteSpec::Target::interface("ppp0")};
  EXPECT_EQ(
      write(onLink),
      JSONValue::parse(R"({"destination":"10.0.0.0/8","target":{"interface":{"_0":"ppp0"}}})"));
  EXPECT_EQ(onLink.description(), "10.0.0.0/8 → ppp0");
  EXPECT_EQ(read(write(onLink).dump().c_str()), onLink);
}

TEST(RouteSpec, TargetNeedsExactlyOneCaseKey) {
  // "note" is not a case key, so the count of cases stays at one.
  EXPECT_EQ(
      read(R"({"destination":"10.0.0.0/8","target":{"interface":{"_0":"wg0"},"note":1}})").target,
      RouteSpec::Target::interface("wg0"));
  // The first text has two case keys, the second none. A read that returns without throwing is
  // reported by ADD_FAILURE.
  for (
      const char* json :
      {R"({"destination":"10.0.0.0/8","target":{"interface":{"_0":"a"},"gateway":{"_0":"1.1.1.1"}}})",
       R"({"destination":"10.0.0.0/8","target":{}})"}) {
    try {
      read(json);
      ADD_FAILURE() << json;
    } catch (const JSONDecodeError& error) {
      EXPECT_EQ(error.kind(), JSONDecodeError::Kind::typeMismatch);
      EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.");
    }
  }
  // Here the case count is right and the payload is at fault: first "_0" is missing, then 256 does
  // not fit an octet.
  EXPECT_THROW(read(R"({"destination":"10.0.0.0/8","target":{"gateway":{}}})"), JSONDecodeError);
  EXPECT_THROW(read(R"({"destination":"10.0.0.0/8","target":{"gateway":{"_0":"10.0.0.256"}}})"),
               JSONDecodeError);
  EXPECT_THROW(read(R"({"destination":"10.0.0.1/8","target":{"reject":{}}})"), JSONDecodeError);
  EXPECT_THROW(read(R"({"target":{"reject":{}}})"), JSONDecodeError);
  EXPECT_THROW(read(R"({"destination":"10.0.0.0/8"})"), JSONDecodeError);
}

TEST(RouteSpec, EqualityAndHashingCoverDestinationAndTarget) {
  RouteSpec spec{net("10.0.0.0/8"), RouteSpec::Target::interface("wg0")};
  std::unordered_set<RouteSpec> set = {spec};
  // A separately built equal spec must be found, which needs hash and equality to agree. The next
  // three differ in just one part: prefix length, interface name, case.
  EXPECT_TRUE(set.contains(RouteSpec{net("10.0.0.0/8"), RouteSpec::Target::interface("wg0")}));
  EXPECT_FALSE(set.contains(RouteSpec{net("10.0.0.0/9"), RouteSpec::Target::interface("wg0")}));
  EXPECT_FALSE(set.contains(RouteSpec{net("10.0.0.0/8"), RouteSpec::Target::interface("wg1")}));
  EXPECT_FALSE(set.contains(RouteSpec{net("10.0.0.0/8"), RouteSpec::Target::reject()}));
  // The case decides before the value does, so neither an all-zero gateway nor an empty interface
  // name passes for reject.
  EXPECT_NE(RouteSpec::Target::gateway(ip("0.0.0.0")), RouteSpec::Target::reject());
  EXPECT_NE(RouteSpec::Target::interface(""), RouteSpec::Target::reject());
}

}  // namespace
}  // namespace pelorin::route_spec_test
