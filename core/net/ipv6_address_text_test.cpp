/*
 * Checks the canonical IPv6 texts by running each row through both the address and the destination
 * function, then checks the masking of host bits.
 */
#include "core/net/ipv6_address_text.h"

#include <gtest/gtest.h>

namespace pelorin::ipv6_address_text_test {
namespace {

TEST(IPv6AddressText, AddressesAndDestinationsReadAsIpWritesThem) {
  struct Row {
    const char* text;
    std::optional<std::string> address, destination;
  };
  // A row with a prefix has no address result, since the plain reader refuses a slash. The long
  // last row has 43 characters, so it passes the length limit and is refused for its nine groups.
  const std::vector<Row> rows = {
      {"2001:db8:1::2", "2001:db8:1::2", "2001:db8:1::2"},
      {"2001:DB8:1:0:0:0:0:2", "2001:db8:1::2", "2001:db8:1::2"},
      {"fe80::1", "fe80::1", "fe80::1"},
      {"::", "::", "::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"2001:db8:50::/48", std::nullopt, "2001:db8:50::/48"},
      {"2001:db8::5/128", std::nullopt, "2001:db8::5"},
      {"::/0", std::nullopt, "default"},
      {"default", std::nullopt, "default"},
      {"2001:db8::/129", std::nullopt, std::nullopt},
      {"2001:db8::/-1", std::nullopt, std::nullopt},
      {"2001:db8::/+4", std::nullopt, std::nullopt},
      {"2001:db8::/", std::nullopt, std::nullopt},
      {"2001:db8::/48x", std::nullopt, std::nullopt},
      {"192.0.2.1", std::nullopt, std::nullopt},
      {"fe80::1%eth0", std::nullopt, std::nullopt},
      {" 2001:db8::1", std::nullopt, std::nullopt},
      {"-6", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"2001:db8:0000:0000:0000:0000:0000:0000:0001", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(canonicalIPv6Address(row.text), row.address);
    EXPECT_EQ(canonicalIPv6Destination(row.text), row.destination);
  }
}

TEST(IPv6AddressText, TheNetworkOfAnAddressKeepsItsPrefixBits) {
  EXPECT_EQ(ipv6NetworkOf("2001:db8:2::7", 64), "2001:db8:2::/64");
  // The prefix ends inside a byte: 57 bits keep ff and the top bit of 7f, which is 0, so ff7f
  // becomes ff00.
  EXPECT_EQ(ipv6NetworkOf("2001:db8:2:ff7f::7", 57), "2001:db8:2:ff00::/57");
  EXPECT_EQ(ipv6NetworkOf("2001:db8::7", 128), "2001:db8::7");
  // All bits are cleared, giving ::/0, which is written as "default".
  EXPECT_EQ(ipv6NetworkOf("2001:db8::7", 0), "default");
  EXPECT_EQ(ipv6NetworkOf("2001:db8::7", 129), std::nullopt);
  // The address must come without a prefix, even one that equals the length passed.
  EXPECT_EQ(ipv6NetworkOf("2001:db8::7/64", 64), std::nullopt);
}

}  // namespace
}  // namespace pelorin::ipv6_address_text_test
