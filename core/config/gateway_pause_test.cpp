/*
 * Tests gateway pauses through their JSON form, their tolerant comparison and their texts in
 * Russian and English, then the pause choices and the slot identifier. Texts are checked against a
 * fixed "now" at noon in a fixed Moscow zone, so the results do not depend on the machine's clock
 * or zone. The language is set by a scope object in the tests that compare wording.
 */
#include "core/config/gateway_pause.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/civil_time.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::gateway_pause_test {
namespace {

GatewayPause read(std::string_view text, JSONDates dates = JSONDates::secondsSince2001) {
  JSONValue value = parseJSON(text);
  return JSONReader(value, dates).decode<GatewayPause>();
}

// 2024-03-05 12:00 in Moscow (UTC+3).
const TimeZone kMoscow = TimeZone::fixed(3 * 3600);
// The civil fields are first counted as if they were UTC, then three hours are taken off: 12:00 in
// Moscow becomes 09:00 UTC.
TimePoint moscow(int month, int day, int hour, int minute) {
  return fromSecondsSince1970(
      static_cast<double>(unixSecondsFromCivil({2024, month, day, hour, minute, 0}) - 3 * 3600));
}
const TimePoint kNow = moscow(3, 5, 12, 0);

TEST(GatewayPause, JSONNeedsManualAndWritesOnlyWhatIsThere) {
  GatewayPause pause = read(R"({"manual": true})");
  EXPECT_FALSE(pause.holder || pause.until);
  EXPECT_EQ(writeCompactJSON(pause.toJSON(JSONDates::secondsSince2001)), R"({"manual":true})");
  EXPECT_THROW(read(R"({"holder": "x"})"), JSONDecodeError);
  // A text is not converted to a flag; a wrong type fails just as a missing key does.
  EXPECT_THROW(read(R"({"manual": "yes"})"), JSONDecodeError);
  GatewayPause full = read(R"({"holder": "ноутбук", "until": 0.25, "manual": false})");
  // The input counts from 2001, which lies 978307200 seconds after 1970, so 0.25 becomes
  // 978307200.25. A quarter is exact in binary, which makes plain equality fit here.
  EXPECT_EQ(secondsSince1970(*full.until), 978307200.25);
  EXPECT_EQ(writeCompactJSON(full.toJSON(JSONDates::secondsSince2001)),
            R"({"holder":"ноутбук","manual":false,"until":0.25})");
  EXPECT_EQ(full.toJSON(JSONDates::secondsSince1970)["until"], 978307200.25);
  // The same moment given in the other date form must read as an identical time point.
  EXPECT_EQ(read(R"({"until": 978307200.25, "manual": false})", JSONDates::secondsSince1970).until,
            full.until);
}

TEST(GatewayPause, SameAsAllowsLessThanThirtySecondsOfDrift) {
  GatewayPause a{"pc", fromSecondsSince1970(1000), false};
  GatewayPause b = a;
  b.until = fromSecondsSince1970(1029);
  EXPECT_TRUE(a.isSameAs(b));
  // The pauses are 29 seconds apart, so they count as the same while strict equality still
  // separates them. At 30 seconds the tolerance ends.
  EXPECT_NE(a, b);
  b.until = fromSecondsSince1970(1030);
  EXPECT_FALSE(a.isSameAs(b));
  b.until.reset();
  EXPECT_FALSE(a.isSameAs(b));
  EXPECT_TRUE(GatewayPause{}.isSameAs(GatewayPause{}));
}

TEST(GatewayPause, UntilTextShowsTheDayOnlyWhenItDiffers) {
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(GatewayPause::untilText(moscow(3, 5, 15, 5), kNow, kMoscow, true), "в 15:05");
  EXPECT_EQ(GatewayPause::untilText(moscow(3, 5, 23, 50), kNow, kMoscow, false), "23:50");
  // Little more than twelve hours away, yet the date appears: the calendar day decides, not the
  // time left.
  EXPECT_EQ(GatewayPause::untilText(moscow(3, 6, 0, 10), kNow, kMoscow, false), "6 марта в 00:10");
  EXPECT_EQ(GatewayPause::untilText(moscow(12, 31, 9, 0), kNow, kMoscow, true),
            "31 декабря в 09:00");
  // The same moment is another day in UTC.
  EXPECT_EQ(GatewayPause::untilText(moscow(3, 5, 1, 0), kNow, TimeZone::utc(), false),
            "4 марта в 22:00");
}

TEST(GatewayPause, UntilTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  // The time pattern itself depends on the language, so English changes to a twelve-hour clock
  // besides changing the words.
  EXPECT_EQ(GatewayPause::untilText(moscow(3, 5, 15, 5), kNow, kMoscow, true), "at 3:05 PM");
  EXPECT_EQ(GatewayPause::untilText(moscow(3, 6, 0, 10), kNow, kMoscow, false),
            "March 6 at 12:10 AM");
}

TEST(GatewayPause, ShortAndLongTexts) {
  LanguageScope russian(AppLanguage::ru);
  struct Case {
    GatewayPause pause;
    const char* text;
    const char* detail;
  };
  // The first case has both an end and the manual flag, and the end must not show. The fourth has
  // an empty holder and must read like a pause without one. The third falls on the next day, so
  // its date appears in both texts.
  const Case cases[] = {
      {{"ноутбук", moscow(3, 5, 15, 5), true},
       "до ручного включения",
       "Шлюз отдан устройству «ноутбук» до ручного включения."},
      {{"ноутбук", std::nullopt, false},
       "пока подключено «ноутбук»",
       "Шлюз держит «ноутбук». Пелорин подключится сам, когда оно отключится."},
      {{"ноутбук", moscow(3, 6, 9, 30), false},
       "до 6 марта в 09:30",
       "Шлюз отдан устройству «ноутбук» до 6 марта в 09:30. Потом Пелорин подключится сам."},
      {{"", std::nullopt, false},
       "пока шлюз занят",
       "Шлюз занят другим устройством. Пелорин подключится сам, когда оно отключится."},
      {{std::nullopt, std::nullopt, true},
       "до ручного включения",
       "Шлюз дважды подряд закрыл сессию вскоре после входа: этим логином подключено другое "
       "устройство. Пелорин "
       "не переподключается, чтобы не выбивать его."},
      {{std::nullopt, moscow(3, 5, 15, 5), false},
       "до 15:05",
       "Шлюз занят другим устройством. Пелорин подключится сам в 15:05."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pause.text(kNow, kMoscow), c.text);
    EXPECT_EQ(c.pause.detailText(kNow, kMoscow), c.detail);
  }
}

TEST(GatewayPauseChoice, FiveChoicesInOrderWithTheirLengths) {
  LanguageScope russian(AppLanguage::ru);
  auto choices = allCases<GatewayPauseChoice>();
  ASSERT_EQ(choices.size(), 5u);
  EXPECT_EQ(nameOf(choices.front()), "whileConnected");
  EXPECT_EQ(nameOf(choices.back()), "manual");
  EXPECT_EQ(enumFromName<GatewayPauseChoice>("oneHour"), GatewayPauseChoice::oneHour);
  // An unknown name gives an empty result instead of some default choice.
  EXPECT_FALSE(enumFromName<GatewayPauseChoice>("forever"));
  EXPECT_EQ(pauseSeconds(GatewayPauseChoice::tenMinutes), 600);
  EXPECT_EQ(pauseSeconds(GatewayPauseChoice::fiveHours), 18000);
  EXPECT_FALSE(pauseSeconds(GatewayPauseChoice::manual));
  EXPECT_EQ(title(GatewayPauseChoice::whileConnected, "ноутбук"), "Пока подключён ноутбук");
  EXPECT_EQ(title(GatewayPauseChoice::oneHour, "x"), "1 час");
}

TEST(GatewaySlotID, IsTheSHA256OfTheLowerCaseID) {
  const char* lower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  std::string expected;
  // The expected digest comes from the sha256sum command, independent of the program's own
  // hashing. The doubled backslash leaves \n for the shell's printf, which turns it into the line
  // break that the slot text contains. This needs a POSIX shell with that command available.
  std::FILE* pipe = ::popen(
      (std::string("printf 'pelorin-gateway-slot\\n%s' ") + lower + " | sha256sum").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The command prints the digest first and a file name after it, so just the first 64 characters
  // are read; the last byte stays zero.
  char digits[65] = {};
  ASSERT_EQ(std::fread(digits, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_EQ(GatewaySlotID::make(*UUID::parse(lower)), std::string(digits, 64));
  // Both spellings parse to the same id, so the slot must not depend on the letter case in which
  // the id was given.
  EXPECT_EQ(GatewaySlotID::make(*UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")),
            std::string(digits, 64));
  // Recorded once from coreutils for this id.
  EXPECT_EQ(std::string(digits, 64),
            "18a538807a1cb2c5ae4b23febd2a79c42cc806f9e4e06675a62ad73c031b2cf3");
}

}  // namespace
}  // namespace pelorin::gateway_pause_test
