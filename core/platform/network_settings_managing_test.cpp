/*
 * Pins the stored JSON of both types in each direction, and the inputs that reading must refuse.
 * The expected texts are written by hand, so a key renamed in both the writer and the reader still
 * fails here, although the two would agree with each other.
 */
#include "core/platform/network_settings_managing.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/json_text.h"

namespace pelorin::network_settings_managing_test {
namespace {

// Neither type under test holds a date, so the date mode passed here does not affect the results.
template <typename T>
T read(std::string_view text) {
  return testlab::decodeJSONText<T>(text, JSONDates::secondsSince1970);
}

TEST(IPv6Setting, JSONOfEveryCase) {
  struct Case {
    IPv6Setting setting;
    std::string json;
  } cases[] = {
      {IPv6Setting::automatic(), R"({"automatic":{}})"},
      {IPv6Setting::off(), R"({"off":{}})"},
      {IPv6Setting::linkLocal(), R"({"linkLocal":{}})"},
      {IPv6Setting::manual("2001:db8::5", 64, std::nullopt),
       R"({"manual":{"address":"2001:db8::5","prefixLength":64}})"},
      {IPv6Setting::manual("2001:db8::5", 64, "2001:db8::1"),
       R"({"manual":{"address":"2001:db8::5","prefixLength":64,"router":"2001:db8::1"}})"},
  };
  // Going both ways from the same text catches a case name that is written under one key and read
  // under another.
  for (const Case& c : cases) {
    EXPECT_EQ(c.setting.toJSON(JSONDates::secondsSince1970), parseJSON(c.json)) << c.json;
    EXPECT_EQ(read<IPv6Setting>(c.json), c.setting) << c.json;
  }
}

TEST(IPv6Setting, ReadingRefusesBadObjects) {
  // In order: no key, two keys, prefix missing, prefix above 128, prefix below 0, prefix as text,
  // a payload that is not an object, and a bare string instead of an object.
  const char* bad[] = {
      R"({})",
      R"({"off":{},"automatic":{}})",
      R"({"manual":{"address":"2001:db8::5"}})",
      R"({"manual":{"address":"2001:db8::5","prefixLength":129}})",
      R"({"manual":{"address":"2001:db8::5","prefixLength":-1}})",
      R"({"manual":{"address":"2001:db8::5","prefixLength":"64"}})",
      R"({"off":[]})",
      R"("off")",
  };
  for (const char* text : bad) EXPECT_THROW(read<IPv6Setting>(text), JSONDecodeError) << text;
}

TEST(NetworkServiceInfo, JSONNeedsAllFourKeys) {
  NetworkServiceInfo info{"Wi-Fi", "en0", true, true};
  const std::string json = R"({"name":"Wi-Fi","device":"en0","enabled":true,"isPhysical":true})";
  EXPECT_EQ(info.toJSON(JSONDates::secondsSince1970), parseJSON(json));
  EXPECT_EQ(read<NetworkServiceInfo>(json), info);
  EXPECT_THROW(read<NetworkServiceInfo>(R"({"name":"Wi-Fi","device":"en0","enabled":true})"),
               JSONDecodeError);
  // The number 1 does not pass for true.
  EXPECT_THROW(
      read<NetworkServiceInfo>(R"({"name":"Wi-Fi","device":"en0","enabled":1,"isPhysical":true})"),
      JSONDecodeError);
}

}  // namespace
}  // namespace pelorin::network_settings_managing_test
