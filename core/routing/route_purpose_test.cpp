/*
 * Checks the equality, hashing, JSON form and labels of route purposes. The tests share two fixed
 * profile ids and a helper that decodes JSON text. The JSON tests compare against literal text, so
 * they pin the stored format as well as the round trip, and the label test switches the language
 * around the same purpose objects.
 */
#include "core/routing/route_purpose.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/json_text.h"

namespace pelorin::route_purpose_test {
namespace {

// The two ids must differ, as the inequality checks rely on it, and their text must match the
// upper-case ids spelled out in the JSON cases below.
const UUID kExit = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID kOffice = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");

RoutePurpose read(std::string_view text) {
  return testlab::decodeJSONText<RoutePurpose>(text, JSONDates::secondsSince1970);
}

TEST(RoutePurpose, EqualityComparesKindAndProfile) {
  EXPECT_EQ(RoutePurpose::direct(), RoutePurpose::direct());
  EXPECT_NE(RoutePurpose::directDNS(), RoutePurpose::direct());
  EXPECT_NE(RoutePurpose::serverBypass(kExit), RoutePurpose::serverBypass(kOffice));
  // The id is the same here, so the kind alone must tell the two apart; the line above does the
  // reverse, with one kind and two ids.
  EXPECT_NE(RoutePurpose::tunnel(kOffice), RoutePurpose::tunnelDNS(kOffice));
  EXPECT_NE(RoutePurpose::blackhole(kOffice), RoutePurpose::blackhole(kExit));
  EXPECT_NE(RoutePurpose::blackhole(kOffice), RoutePurpose::exitBlackhole());
  EXPECT_EQ(RoutePurpose::tunnel(kOffice).profileID(), kOffice);
  EXPECT_FALSE(RoutePurpose::exitWide().profileID());
}

// A lookup succeeds only when equal purposes hash alike. The two misses are near ones: the same
// kind with another id, and another kind that has no id either.
TEST(RoutePurpose, HashSetFindsOnlyTheSamePurpose) {
  std::unordered_set<RoutePurpose> set{RoutePurpose::blackhole(kOffice),
                                       RoutePurpose::exitBlackhole()};
  EXPECT_TRUE(set.contains(RoutePurpose::blackhole(kOffice)));
  EXPECT_FALSE(set.contains(RoutePurpose::blackhole(kExit)));
  EXPECT_TRUE(set.contains(RoutePurpose::exitBlackhole()));
  EXPECT_FALSE(set.contains(RoutePurpose::exitWide()));
}

TEST(RoutePurpose, JSONRoundTripsEveryKind) {
  struct Case {
    RoutePurpose purpose;
    std::string json;
  };
  // One row for each of the nine kinds, listed by hand: a new kind is not covered until it gets a
  // row here and in the label test.
  const std::vector<Case> cases{
      {RoutePurpose::serverBypass(kExit),
       R"({"serverBypass":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})"},
      {RoutePurpose::tunnel(kOffice),
       R"({"tunnel":{"_0":"0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"}})"},
      {RoutePurpose::tunnelDNS(kOffice),
       R"({"tunnelDNS":{"_0":"0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"}})"},
      {RoutePurpose::tunnelResolved(kOffice),
       R"({"tunnelResolved":{"_0":"0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"}})"},
      {RoutePurpose::blackhole(kOffice),
       R"({"blackhole":{"_0":"0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"}})"},
      {RoutePurpose::direct(), R"({"direct":{}})"},
      {RoutePurpose::directDNS(), R"({"directDNS":{}})"},
      {RoutePurpose::exitWide(), R"({"exitWide":{}})"},
      {RoutePurpose::exitBlackhole(), R"({"exitBlackhole":{}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeCompactJSON(c.purpose.toJSON(JSONDates::secondsSince1970)), c.json);
    EXPECT_EQ(read(c.json), c.purpose) << c.json;
  }
}

TEST(RoutePurpose, ReadingNeedsExactlyOneKnownKind) {
  // The unknown key is skipped before kinds are counted, so one known kind remains and the read
  // succeeds.
  EXPECT_EQ(read(R"({"direct":{},"future":{}})"), RoutePurpose::direct());
  // A lower-case id reads as the same UUID, although writing gives upper case.
  EXPECT_EQ(read(R"({"tunnel":{"_0":"0b6d9f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"}})"),
            RoutePurpose::tunnel(kOffice));
  // These hold no known kind, again none, and two known kinds; the three must fail with the same
  // error kind and text.
  for (const char* bad : {R"({})", R"({"future":{}})", R"({"direct":{},"exitWide":{}})"}) {
    try {
      read(bad);
      ADD_FAILURE() << bad;
    } catch (const JSONDecodeError& error) {
      EXPECT_EQ(error.kind(), JSONDecodeError::Kind::typeMismatch) << bad;
      EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  // Here the kind or the shape is at fault: a missing id, an id that does not parse, and an array
  // in place of an object.
  EXPECT_THROW(read(R"({"tunnel":{}})"), JSONDecodeError);
  EXPECT_THROW(read(R"({"tunnel":{"_0":"not-a-uuid"}})"), JSONDecodeError);
  EXPECT_THROW(read(R"(["direct"])"), JSONDecodeError);
}

TEST(RoutePurpose, LabelsInBothLanguages) {
  struct Case {
    RoutePurpose purpose;
    const char* russian;
    const char* english;
  };
  const std::vector<Case> cases{
      {RoutePurpose::serverBypass(kExit), "обход до сервера", "bypass to the server"},
      {RoutePurpose::tunnel(kOffice), "адрес профиля", "profile address"},
      {RoutePurpose::tunnelDNS(kOffice), "DNS профиля", "profile DNS"},
      {RoutePurpose::tunnelResolved(kOffice), "адрес домена", "domain address"},
      {RoutePurpose::blackhole(kOffice), "чёрная дыра", "blackhole"},
      {RoutePurpose::direct(), "прямо в интернет", "direct to the Internet"},
      {RoutePurpose::directDNS(), "DNS физической сети", "physical network DNS"},
      {RoutePurpose::exitWide(), "выход", "exit"},
      {RoutePurpose::exitBlackhole(), "чёрная дыра выхода", "exit blackhole"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the Russian scope before the English one starts. The label is looked
      // up at each call, so one purpose object gives both texts.
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(c.purpose.label(), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(c.purpose.label(), c.english);
  }
}

}  // namespace
}  // namespace pelorin::route_purpose_test
