/*
 * Checks the calendar arithmetic, the time zones, the ISO 8601 reader and writer and the
 * conversion between enum values and names. Most expectations for dates use one moment, 1709651100
 * or 2024-03-05 15:05:00 UTC, so that the results of the tests can be compared by eye.
 */
#include "core/base/civil_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/base/enum_names.h"
#include "core/base/iso8601.h"
#include "testlab/fixed_time_zone.h"

namespace pelorin::civil_time_test {
namespace {

TEST(CivilTime, ConvertsBothWaysAcrossEpochsAndLeapDays) {
  struct Case {
    std::int64_t seconds;
    CivilTime civil;
  };
  // Each pair is checked in both directions. Second -1 guards the rounding before 1970, and
  // 2000-02-29 the rule that years divisible by 400 are leap years.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},           {978307200, {2001, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},  {-1, {1969, 12, 31, 23, 59, 59}},
      {1709651100, {2024, 3, 5, 15, 5, 0}}, {4102444799, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(civilFromUnixSeconds(c.seconds), c.civil) << c.seconds;
    EXPECT_EQ(unixSecondsFromCivil(c.civil), c.seconds) << c.seconds;
  }
}

TEST(TimeZone, FixedOffsetsShiftTheWallClock) {
  TimePoint time = fromSecondsSince1970(1709651100.75);  // 2024-03-05 15:05:00.75 UTC
  EXPECT_EQ(TimeZone::utc().civil(time), (CivilTime{2024, 3, 5, 15, 5, 0}));
  EXPECT_EQ(TimeZone::fixed(3 * 3600).civil(time), (CivilTime{2024, 3, 5, 18, 5, 0}));
  // Sixteen hours before 15:05 is 23:05 on the day before, so the date has to move too.
  EXPECT_EQ(TimeZone::fixed(-16 * 3600).civil(time), (CivilTime{2024, 3, 4, 23, 5, 0}));
}

TEST(TimeZone, LocalFollowsTheProcessZone) {
  // POSIX zone texts count hours west of UTC, so the minus sign here means three hours east.
  testlab::FixedTimeZone moscow("MSK-3");
  EXPECT_EQ(TimeZone::local().civil(fromSecondsSince1970(1709651100)),
            (CivilTime{2024, 3, 5, 18, 5, 0}));
}

TEST(ISO8601, WritesUTCWithWholeSecondsAndReadsOffsetsAndFractions) {
  // The fraction .9 is dropped, not rounded up to the next second.
  EXPECT_EQ(iso8601Text(fromSecondsSince1970(1709651100.9)), "2024-03-05T15:05:00Z");
  struct Case {
    const char* text;
    double seconds;
  };
  const Case good[] = {
      {"2024-03-05T15:05:00Z", 1709651100},
      {"2024-03-05T18:05:00+03:00", 1709651100},
      {"2024-03-05T15:05:00.250Z", 1709651100.25},
      {"2001-01-01T00:00:00Z", 978307200},
  };
  for (const Case& c : good) {
    auto time = parseISO8601(c.text);
    ASSERT_TRUE(time) << c.text;
    EXPECT_DOUBLE_EQ(secondsSince1970(*time), c.seconds) << c.text;
  }
  // Besides wrong forms, this refuses dates that don't exist, such as 30 February, times without a
  // zone, text after the zone and a point with no digits after it.
  for (const char* bad :
       {"", "2024-03-05", "2024-03-05T15:05:00", "2024-02-30T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-03-05T15:05:00Zjunk", "2024-03-05T25:00:00Z", "2024-03-05T15:05:00.Z"}) {
    EXPECT_FALSE(parseISO8601(bad)) << bad;
  }
}

enum class Fruit : unsigned char { apple, pear };

}  // namespace
}  // namespace pelorin::civil_time_test

// A specialization has to stand in a namespace that encloses its template, so the test's
// namespaces are closed before it and opened again after it. It must also come before the first
// use of the names of Fruit.
template <>
struct pelorin::EnumNames<pelorin::civil_time_test::Fruit> {
  // In the order of the enumerators, which the test below relies on.
  static constexpr std::array<std::string_view, 2> names{"apple", "pear"};
};

namespace pelorin::civil_time_test {
namespace {

TEST(EnumNames, ConvertsBothWaysAndListsCasesInOrder) {
  EXPECT_EQ(nameOf(Fruit::pear), "pear");
  EXPECT_EQ(enumFromName<Fruit>("apple"), Fruit::apple);
  // Names are matched with their case.
  EXPECT_FALSE(enumFromName<Fruit>("Apple"));
  EXPECT_EQ(allCases<Fruit>(), (std::array<Fruit, 2>{Fruit::apple, Fruit::pear}));
}

}  // namespace
}  // namespace pelorin::civil_time_test

namespace pelorin::civil_time_test {
namespace {

// Sync writes 0001-01-01T00:00:00Z as the earliest date; it must survive.
TEST(ISO8601, TheFirstYearRoundTrips) {
  // This is 719162 days before 1970, far below zero, so it also tests the rounding of negative
  // times.
  const TimePoint first = fromSecondsSince1970(-62135596800.0);
  EXPECT_EQ(iso8601Text(first), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseISO8601("0001-01-01T00:00:00Z"), first);
}

TEST(ISO8601, InternetDateTimesHaveWholeSeconds) {
  EXPECT_EQ(parseInternetDateTime("2025-03-14T09:26:53Z"), fromSecondsSince1970(1741944413));
  // parseISO8601 accepts such a fraction; this stricter reader must not.
  EXPECT_FALSE(parseInternetDateTime("2025-03-14T09:26:53.250Z"));
  EXPECT_FALSE(parseInternetDateTime("2025-03-14 09:26:53"));
}

}  // namespace
}  // namespace pelorin::civil_time_test
