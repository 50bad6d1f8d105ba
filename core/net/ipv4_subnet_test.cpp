/*
 * Checks that IPv4Subnet keeps its host bits in text, JSON, equality and hashing, yet ignores them
 * when matching addresses. The JSON tests start from JSON text, so parsing and reading run
 * together and either may throw.
 */
#include "core/net/ipv4_subnet.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json/json_errors.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"

namespace pelorin::ipv4_subnet_test {
namespace {

IPv4Address addr(const char* text) {
  return IPv4Address::parse(text).value();
}

IPv4Subnet readSubnet(std::string_view text) {
  const JSONValue json = parseJSON(text);
  return JSONReader(json, JSONDates::secondsSince1970).decode<IPv4Subnet>();
}

TEST(IPv4Subnet, ContainsMasksBothSides) {
  const IPv4Subnet subnet{addr("192.168.1.23"), 24};
  EXPECT_TRUE(subnet.contains(addr("192.168.1.200")));
  EXPECT_TRUE(subnet.contains(addr("192.168.1.0")));
  EXPECT_FALSE(subnet.contains(addr("192.168.2.1")));
  // With prefix 0 both sides mask to zero, so an unrelated address matches.
  EXPECT_TRUE((IPv4Subnet{addr("10.9.9.9"), 0}).contains(addr("203.0.113.1")));
  EXPECT_TRUE((IPv4Subnet{addr("10.0.0.1"), 32}).contains(addr("10.0.0.1")));
  EXPECT_FALSE((IPv4Subnet{addr("10.0.0.1"), 32}).contains(addr("10.0.0.2")));
}

TEST(IPv4Subnet, PrefixOutOfRangeMatchesNothing) {
  // Even the subnet's own address must not match. The smallest int is written as a subtraction
  // because 2147483648 does not fit an int, and the list needs one element type.
  for (int prefix : {-1, 33, 1000, -2147483647 - 1}) {
    EXPECT_FALSE((IPv4Subnet{addr("10.0.0.1"), prefix}).contains(addr("10.0.0.1"))) << prefix;
  }
}

TEST(IPv4Subnet, DescriptionAlwaysHasThePrefix) {
  EXPECT_EQ((IPv4Subnet{addr("10.1.2.3"), 32}).description(), "10.1.2.3/32");
  EXPECT_EQ((IPv4Subnet{addr("192.168.1.23"), 24}).description(), "192.168.1.23/24");
}

TEST(IPv4Subnet, EqualityAndHashCoverBothFields) {
  // Only the first two entries agree in both fields, so four entries leave three; a change in
  // either field alone keeps them distinct.
  std::unordered_set<IPv4Subnet> set{{addr("10.0.0.1"), 24},
                                     {addr("10.0.0.1"), 24},
                                     {addr("10.0.0.1"), 16},
                                     {addr("10.0.0.2"), 24}};
  EXPECT_EQ(set.size(), 3u);
}

TEST(IPv4SubnetJSON, RoundTripsAsObject) {
  const IPv4Subnet subnet{addr("192.168.1.23"), 24};
  const JSONValue json = subnet.toJSON(JSONDates::secondsSince1970);
  EXPECT_EQ(json, parseJSON(R"({"address":"192.168.1.23","prefixLength":24})"));
  // Key order does not matter and the unknown key "extra" is ignored.
  EXPECT_EQ(readSubnet(R"({"prefixLength":24,"address":"192.168.1.23","extra":true})"), subnet);
}

TEST(IPv4SubnetJSON, RefusesMissingKeysWrongTypesAndRanges) {
  // The rows cover a missing key, null, a string or a fraction as the prefix, values just outside
  // 0-32, a bad octet, and an array instead of an object. 18446744073709551615 is above the signed
  // 64-bit range.
  const char* const cases[] = {
      R"({"prefixLength":24})",
      R"({"address":"192.168.1.23"})",
      R"({"address":"192.168.1.23","prefixLength":null})",
      R"({"address":"192.168.1.23","prefixLength":"24"})",
      R"({"address":"192.168.1.23","prefixLength":24.5})",
      R"({"address":"192.168.1.23","prefixLength":33})",
      R"({"address":"192.168.1.23","prefixLength":-1})",
      R"({"address":"192.168.1.23","prefixLength":18446744073709551615})",
      R"({"address":"192.168.1.256","prefixLength":24})",
      R"(["192.168.1.23",24])",
  };
  for (const char* text : cases) {
    EXPECT_THROW(readSubnet(text), JSONDecodeError) << text;
  }
}

}  // namespace
}  // namespace pelorin::ipv4_subnet_test
