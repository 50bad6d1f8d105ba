/*
 * Checks IPv4Network from its text form to its JSON form: parsing, the host-bit rule, suggestions,
 * containment, the fixed ranges, ordering and hashing. Most expectations build their values with
 * `net` and `addr`, which go through the parsers, so a parser failure can show up in tests about
 * other things. The JSON tests read through `readNetwork`, which uses a real reader rather than
 * calling `fromJSON` directly.
 */
#include "core/net/ipv4_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/json/json_errors.h"
#include "core/json/json_reader.h"
#include "core/text/language_scope.h"

namespace pelorin::ipv4_network_test {
namespace {

IPv4Network net(const char* text) {
  auto network = IPv4Network::parse(text);
  if (!network) ADD_FAILURE() << "not a network: " << text;
  return network.value_or(IPv4Network());
}

IPv4Address addr(const char* text) {
  // `value()` throws when the text is no address, so a mistyped literal ends the test at once.
  return IPv4Address::parse(text).value();
}

TEST(IPv4NetworkParse, AcceptsAddressesAndPrefixes) {
  const struct {
    const char* text;
    const char* address;
    int prefix;
    const char* printed;
  } cases[] = {
      {"10.0.0.0/8", "10.0.0.0", 8, "10.0.0.0/8"},
      {"10.0.0.1", "10.0.0.1", 32, "10.0.0.1"},
      {"10.0.0.1/32", "10.0.0.1", 32, "10.0.0.1"},
      {"10.0.0.0/08", "10.0.0.0", 8, "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0", 0, "0.0.0.0/0"},
      {"0.0.0.0/00", "0.0.0.0", 0, "0.0.0.0/0"},
      {"192.0.2.128/25", "192.0.2.128", 25, "192.0.2.128/25"},
      {"128.0.0.0/1", "128.0.0.0", 1, "128.0.0.0/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto network = IPv4Network::parse(c.text);
    // ASSERT stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(network);
    EXPECT_EQ(network->address(), addr(c.address));
    EXPECT_EQ(network->prefixLength(), c.prefix);
    EXPECT_EQ(network->description(), c.printed);
  }
}

TEST(IPv4NetworkParse, RefusesBadPrefixesHostBitsAndExtraParts) {
  const char* const cases[] = {
      "10.0.0.1/8", "10.0.0.0/008", "10.0.0.0/33", "10.0.0.0/",    "/8",          "10.0.0.0/8/8",
      "1.0.0.0/0",  "10.0.0.0/-8",  "10.0.0.0/+8", "10.0.0.0/ 8",  "10.0.0.0 /8", "10.0.0/8",
      "",           "10.0.0.0/x",   "10.0.0.0/99", "192.0.2.1/31", "010.0.0.0/8",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(IPv4Network::parse(text)) << '"' << text << '"';
  }
}

TEST(IPv4Network, CheckedKeepsTheInvariant) {
  EXPECT_TRUE(IPv4Network::checked(addr("10.0.0.0"), 8));
  EXPECT_FALSE(IPv4Network::checked(addr("10.0.0.1"), 8));
  EXPECT_FALSE(IPv4Network::checked(addr("10.0.0.0"), 33));
  EXPECT_FALSE(IPv4Network::checked(addr("10.0.0.0"), -1));
  // The address refused with /8 above passes with /32, which leaves no host bits.
  EXPECT_TRUE(IPv4Network::checked(addr("10.0.0.1"), 32));
  EXPECT_TRUE(IPv4Network::checked(addr("0.0.0.0"), 0));
}

TEST(IPv4Network, HostBitsSuggestion) {
  // The last row has no suggestion because /32 clears nothing. The row with twenty nines overflows
  // the integer reader and must give nothing rather than a wrapped prefix.
  const struct {
    const char* text;
    const char* suggestion;  // nullptr: none
  } cases[] = {
      {"10.0.0.1/8", "10.0.0.0/8"},  {"192.168.1.77/24", "192.168.1.0/24"},
      {"10.0.0.1/0", "0.0.0.0/0"},   {"10.0.0.1/+8", "10.0.0.0/8"},
      {"10.0.0.1//8", "10.0.0.0/8"}, {"/10.0.0.1/8/", "10.0.0.0/8"},
      {"10.0.0.0/8", nullptr},       {"10.0.0.1", nullptr},
      {"10.0.0.1/33", nullptr},      {"10.0.0.1/x", nullptr},
      {"10.0.0.1/-8", nullptr},      {"10.0.0.1/8/8", nullptr},
      {"10.0.0.1/8 ", nullptr},      {"10.0.0.1/99999999999999999999", nullptr},
      {"10.0.0.1/++8", nullptr},     {"10.0.0.1/32", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto suggestion = IPv4Network::hostBitsSuggestion(c.text);
    if (c.suggestion) {
      ASSERT_TRUE(suggestion);
      EXPECT_EQ(*suggestion, c.suggestion);
    } else {
      // The message is evaluated only when the expectation fails, which is when there is a
      // suggestion to dereference.
      EXPECT_FALSE(suggestion) << *suggestion;
    }
  }
}

TEST(IPv4Network, ContainsAndCovers) {
  const IPv4Network all = net("0.0.0.0/0");
  for (const char* a : {"0.0.0.0", "10.1.2.3", "255.255.255.255", "128.0.0.0"}) {
    EXPECT_TRUE(all.contains(addr(a))) << a;
  }
  for (const char* n : {"0.0.0.0/0", "10.0.0.0/8", "255.255.255.255", "128.0.0.0/1"}) {
    EXPECT_TRUE(all.covers(net(n))) << n;
  }
  EXPECT_TRUE(net("10.0.0.0/8").covers(net("10.1.0.0/16")));
  EXPECT_TRUE(net("10.0.0.0/8").covers(net("10.0.0.0/8")));
  EXPECT_FALSE(net("10.0.0.0/8").covers(net("0.0.0.0/0")));
  // A shorter prefix means a larger network, so the /16 cannot cover the /8 around it.
  EXPECT_FALSE(net("10.1.0.0/16").covers(net("10.0.0.0/8")));
  EXPECT_FALSE(net("10.0.0.0/8").covers(net("11.0.0.0/16")));
  EXPECT_TRUE(net("10.0.0.0/8").contains(addr("10.255.255.255")));
  EXPECT_FALSE(net("10.0.0.0/8").contains(addr("11.0.0.0")));
  EXPECT_TRUE(net("192.0.2.7").contains(addr("192.0.2.7")));
  EXPECT_FALSE(net("192.0.2.7").contains(addr("192.0.2.8")));
}

TEST(IPv4Network, HalvesSplitTheWholeSpace) {
  EXPECT_EQ(IPv4Network::lowerHalf, net("0.0.0.0/1"));
  EXPECT_EQ(IPv4Network::upperHalf, net("128.0.0.0/1"));
  for (const char* a : {"0.0.0.0", "127.255.255.255", "128.0.0.0", "255.255.255.255", "8.8.8.8"}) {
    const IPv4Address address = addr(a);
    // Two unequal booleans mean that exactly one half holds the address, so this catches both a
    // gap and an overlap.
    EXPECT_NE(IPv4Network::lowerHalf.contains(address), IPv4Network::upperHalf.contains(address))
        << a;
  }
  EXPECT_FALSE(IPv4Network::lowerHalf.covers(net("0.0.0.0/0")));
  EXPECT_TRUE(net("0.0.0.0/0").covers(IPv4Network::lowerHalf));
}

// The constants are built by `fixed`, which skips the checks in `checked`. Comparing them with
// parsed texts catches a host bit or a wrong prefix in them, as the parser would refuse such a
// network.
TEST(IPv4Network, FixedRangesMatchTheirTexts) {
  EXPECT_EQ(IPv4Network::loopback, net("127.0.0.0/8"));
  EXPECT_EQ(IPv4Network::linkLocal, net("169.254.0.0/16"));
  EXPECT_EQ(IPv4Network::multicast, net("224.0.0.0/4"));
  const std::vector<IPv4Network> privateRanges(IPv4Network::privateRanges.begin(),
                                               IPv4Network::privateRanges.end());
  // Comparing whole vectors also pins the order and the number of entries.
  EXPECT_EQ(privateRanges, (std::vector<IPv4Network>{net("10.0.0.0/8"), net("172.16.0.0/12"),
                                                     net("192.168.0.0/16"), net("100.64.0.0/10")}));
  const std::vector<IPv4Network> reserved(IPv4Network::reservedRanges.begin(),
                                          IPv4Network::reservedRanges.end());
  EXPECT_EQ(reserved,
            (std::vector<IPv4Network>{net("0.0.0.0/8"), net("192.0.0.0/24"), net("192.0.2.0/24"),
                                      net("198.18.0.0/15"), net("198.51.100.0/24"),
                                      net("203.0.113.0/24"), net("240.0.0.0/4")}));
}

TEST(IPv4Network, OrdersByAddressThenPrefix) {
  std::vector<IPv4Network> networks{net("128.0.0.0/1"), net("10.0.1.0/24"), net("10.0.0.0/16"),
                                    net("10.0.0.0/8")};
  std::sort(networks.begin(), networks.end());
  EXPECT_EQ(networks, (std::vector<IPv4Network>{net("10.0.0.0/8"), net("10.0.0.0/16"),
                                                net("10.0.1.0/24"), net("128.0.0.0/1")}));
  // The repeated /8 collapses, while /8 and /16 on the same address stay apart, so three entries
  // leave two.
  std::unordered_set<IPv4Network> set{net("10.0.0.0/8"), net("10.0.0.0/16"), net("10.0.0.0/8")};
  EXPECT_EQ(set.size(), 2u);
}

IPv4Network readNetwork(const JSONValue& json) {
  return JSONReader(json, JSONDates::secondsSince1970).decode<IPv4Network>();
}

TEST(IPv4NetworkJSON, RoundTrips) {
  for (const char* text : {"10.0.0.0/8", "192.0.2.7", "0.0.0.0/0"}) {
    const IPv4Network network = net(text);
    const JSONValue json = network.toJSON(JSONDates::secondsSince1970);
    // Each text is already in printed form, so the JSON string must equal it exactly.
    EXPECT_EQ(json, JSONValue(text));
    EXPECT_EQ(readNetwork(json), network);
  }
  // The JSON of a /32 holds no prefix, so reading has to restore 32 by itself.
  EXPECT_EQ(readNetwork(JSONValue("192.0.2.7")).prefixLength(), 32);
}

TEST(IPv4NetworkJSON, RefusesHostBitsWithItsMessage) {
  // The expected detail below is Russian and the message passes through `tr`, so the language is
  // set before the read.
  LanguageScope russian(AppLanguage::ru);
  try {
    readNetwork(JSONValue("10.0.0.1/8"));
    // Reached only if the read returns normally; without it a missing exception would pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const JSONDecodeError& error) {
    EXPECT_EQ(error.kind(), JSONDecodeError::Kind::dataCorrupted);
    EXPECT_EQ(error.detail(), "Не сеть IPv4: 10.0.0.1/8");
  }
  // A value of the wrong JSON type must fail with the same exception type as bad text.
  EXPECT_THROW(readNetwork(JSONValue::array()), JSONDecodeError);
}

}  // namespace
}  // namespace pelorin::ipv4_network_test
