/*
 * Tests IPv4 addresses as text, number, bytes and JSON, and their sorting into ranges. The value
 * written in hexadecimal is the fixed point: text is parsed to it and printed from it, so a
 * mistake in byte order shows up in either direction. The JSON tests separate bad text from a
 * wrong JSON type and check the message in two languages.
 */
#include "core/net/ipv4_address.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json/json_errors.h"
#include "core/json/json_reader.h"
#include "core/net/ipv4_network.h"
#include "core/text/language_scope.h"

namespace pelorin::ipv4_address_test {
namespace {

TEST(IPv4AddressParse, AcceptsTheStrictDottedForm) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"1.2.3.4", 0x01020304},         {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF}, {"10.0.0.1", 0x0A000001},
      {"192.0.2.10", 0xC000020A},      {"100.64.0.0", 0x64400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = IPv4Address::parse(c.text);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->value, c.value);
    // Holds because the strict grammar leaves one spelling for each address.
    EXPECT_EQ(address->description(), c.text);
  }
}

TEST(IPv4AddressParse, RefusesEverythingElse) {
  const char* const cases[] = {
      "",         "256.1.1.1", "1.2.3",     "1.2.3.4.5",  "1..2.3",    "1.2.3.4.",
      ".1.2.3.4", "01.2.3.4",  "1.2.3.004", "00.1.2.3",   "+1.2.3.4",  "-1.2.3.4",
      " 1.2.3.4", "1.2.3.4 ",  "1.2. 3.4",  "1.2.3.4\n",  "0x1.2.3.4", "1.2.3.1000",
      "10.1",     "1.2.3.a",   "١.2.3.4",   "1.2.3.4/32", "999.0.0.0", "1,2,3,4",
  };
  for (const char* text : cases) {
    // The quotes make leading and trailing spaces visible in a failure.
    EXPECT_FALSE(IPv4Address::parse(text)) << '"' << text << '"';
  }
}

TEST(IPv4Address, PrintsOctetsMostSignificantFirst) {
  // Byte by byte: C0 is 192, A8 is 168, 01 is 1 and 17 is 23.
  const IPv4Address address{0xC0A80117};
  EXPECT_EQ(address.octets(), (std::array<std::uint8_t, 4>{192, 168, 1, 23}));
  EXPECT_EQ(IPv4Address::fromOctets(192, 168, 1, 23), address);
  // Starts with text to show that dottedIPv4 appends.
  std::string built = "via ";
  dottedIPv4(0x7F000001, built);
  EXPECT_EQ(built, "via 127.0.0.1");
}

TEST(IPv4Address, OrdersAndHashesByValue) {
  EXPECT_LT(*IPv4Address::parse("10.0.0.0"), *IPv4Address::parse("128.0.0.0"));
  EXPECT_LT(*IPv4Address::parse("9.255.255.255"), *IPv4Address::parse("10.0.0.0"));
  std::unordered_set<IPv4Address> set{*IPv4Address::parse("1.2.3.4"), IPv4Address{0x01020304}};
  EXPECT_EQ(set.size(), 1u);
}

TEST(IPv4Address, Classification) {
  const struct {
    const char* text;
    bool isPublic, isPrivate, isLoopback, isLinkLocal, isMulticast;
  } cases[] = {
      {"8.8.8.8", true, false, false, false, false},
      {"172.32.0.1", true, false, false, false, false},
      {"198.20.0.1", true, false, false, false, false},
      {"100.64.1.1", false, true, false, false, false},
      {"172.31.255.255", false, true, false, false, false},
      {"10.20.30.40", false, true, false, false, false},
      {"192.168.0.1", false, true, false, false, false},
      {"198.19.0.1", false, false, false, false, false},
      {"203.0.113.5", false, false, false, false, false},
      {"240.0.0.1", false, false, false, false, false},
      {"255.255.255.255", false, false, false, false, false},
      {"0.0.0.0", false, false, false, false, false},
      {"0.1.2.3", false, false, false, false, false},
      {"169.254.10.10", false, false, false, true, false},
      {"127.0.0.1", false, false, true, false, false},
      {"224.0.0.251", false, false, false, false, true},
      {"239.255.255.250", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Read without a check, so each row must hold a well-formed address.
    const IPv4Address address = *IPv4Address::parse(c.text);
    EXPECT_EQ(address.isPublic(), c.isPublic);
    EXPECT_EQ(address.isPrivate(), c.isPrivate);
    EXPECT_EQ(address.isLoopback(), c.isLoopback);
    EXPECT_EQ(address.isLinkLocal(), c.isLinkLocal);
    EXPECT_EQ(address.isMulticast(), c.isMulticast);
  }
}

IPv4Address readAddress(const JSONValue& json) {
  return JSONReader(json, JSONDates::secondsSince1970).decode<IPv4Address>();
}

TEST(IPv4AddressJSON, RoundTripsAsDottedText) {
  const IPv4Address address{0xC6336405};
  EXPECT_EQ(address.toJSON(JSONDates::secondsSince1970), JSONValue("198.51.100.5"));
  EXPECT_EQ(readAddress(address.toJSON(JSONDates::secondsSince1970)), address);
}

TEST(IPv4AddressJSON, RefusesWrongTypesAndBadText) {
  LanguageScope russian(AppLanguage::ru);
  try {
    readAddress(JSONValue("1.2.3"));
    FAIL() << "no error";
  } catch (const JSONDecodeError& error) {
    EXPECT_EQ(error.kind(), JSONDecodeError::Kind::dataCorrupted);
    EXPECT_EQ(error.detail(), "Не IPv4-адрес: 1.2.3");
  }
  try {
    // 16909060 is 0x01020304, the value of 1.2.3.4. Even so a JSON number is refused, and as a
    // wrong type, not as bad text.
    readAddress(JSONValue(16909060));
    FAIL() << "no error";
  } catch (const JSONDecodeError& error) {
    EXPECT_EQ(error.kind(), JSONDecodeError::Kind::typeMismatch);
  }
}

TEST(IPv4AddressJSON, BadTextIsReportedInEnglish) {
  LanguageScope english(AppLanguage::en);
  try {
    readAddress(JSONValue(" 1.2.3.4"));
    FAIL() << "no error";
  } catch (const JSONDecodeError& error) {
    // Two spaces: one belongs to the message, the other is the leading space of the input, which
    // is reported untrimmed.
    EXPECT_EQ(error.detail(), "Not an IPv4 address:  1.2.3.4");
  }
}

}  // namespace
}  // namespace pelorin::ipv4_address_test
