#include "core/log/log_time.h"

#include <gtest/gtest.h>

#include "testlab/fixed_time_zone.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::log_time_test {
namespace {

// 2024-05-06 07:08:09 in Moscow time (UTC+3).
constexpr double kMorning = 1714968489.0;

TEST(LogTime, WritesLocalTimeWithoutFraction) {
  testlab::FixedTimeZone zone;
  EXPECT_EQ(LogTime::text(fromSecondsSince1970(kMorning)), "2024-05-06 07:08:09");
  EXPECT_EQ(LogTime::text(fromSecondsSince1970(kMorning + 0.999)), "2024-05-06 07:08:09");
  EXPECT_EQ(LogTime::text(fromSecondsSince1970(0)), "1970-01-01 03:00:00");
}

TEST(LogTime, ReadsSixIntegersOrNothing) {
  testlab::FixedTimeZone zone;
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"2024-05-06 07:08:09", kMorning},
      {"2024--05-06  07:08:09", kMorning},    // empty pieces are dropped
      {"2024-05-06 07:08", std::nullopt},     // five numbers
      {"2024-05-06T07:08:09", std::nullopt},  // "06T07" is no integer: four remain
      {"2024-05-06 07:08:09 x", kMorning},    // pieces that are no integers are skipped
      {"2024-05-06 07:08:09:10", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999-05-06 07:08:09", std::nullopt},  // too large to be an integer
      {"9999999999-05-06 07:08:09", std::nullopt},            // no calendar year
      // Nineteen characters that are not quite the written form read as
      // any other text does.
      {"2024-05-06 07:08-09", kMorning},      // another separator
      {"2024-05-06 07:07:69", kMorning},      // a second out of range, normalised
      {"2024-05-06 07:08:0x", std::nullopt},  // "0x" is no integer: five remain
      {"2024-05-06 07:08:+9", std::nullopt},
      {"2024/05/06 07:08:09", std::nullopt},
      {"2024-05-06_07:08:09", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TimePoint> parsed = LogTime::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
    if (parsed) {
      EXPECT_EQ(secondsSince1970(*parsed), *c.seconds);
    }
  }
}

// A reader of many stamps in a row gives what each stamp gives alone,
// also around the changes of a zone with summer time and for values that
// the conversion normalises.
TEST(LogTime, AReaderOfManyStampsGivesWhatEachGivesAlone) {
  for (const char* zone : {"MSK-3", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30", "UTC0",
                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"}) {
    testlab::FixedTimeZone fixed(zone);
    const char* const stamps[] = {
        "2024-03-31 01:59:59",
        "2024-03-31 02:00:00",
        "2024-03-31 02:30:15",
        "2024-03-31 03:00:00",
        "2024-03-31 03:00:01",
        "2024-10-27 01:59:59",
        "2024-10-27 02:00:00",
        "2024-10-27 02:59:59",
        "2024-10-27 03:00:00",
        "2024-10-27 02:30:00",
        "2024-05-06 07:08:09",
        "2024-05-06 07:59:60",
        "2024-05-06 07:75:00",
        "2024-05-06 07:08:09",
        "2024-05-06 08:00:00",
        "2024-05-06 07:08",
        "2024-12-31 23:59:59",
        "2025-01-01 00:00:00",
        // Half an hour of summer time, from 02:00 and back at 02:00.
        "2024-10-06 01:59:59",
        "2024-10-06 02:10:00",
        "2024-10-06 02:45:00",
        "2024-04-07 01:20:00",
        "2024-04-07 01:45:00",
        "2024-04-07 02:10:00",
    };
    LogTime::StampReader reader;
    for (const char* stamp : stamps) {
      const std::optional<TimePoint> alone = LogTime::parse(stamp);
      const std::optional<TimePoint> inARow = reader.parse(stamp);
      ASSERT_EQ(inARow.has_value(), alone.has_value()) << zone << " " << stamp;
      if (alone) {
        EXPECT_EQ(secondsSince1970(*inARow), secondsSince1970(*alone)) << zone << " " << stamp;
      }
    }
  }
}

TEST(LogTime, TextReadsBackToTheWholeSecond) {
  testlab::FixedTimeZone zone;
  const TimePoint time = fromSecondsSince1970(kMorning + 0.75);
  EXPECT_EQ(LogTime::parse(LogTime::text(time)), fromSecondsSince1970(kMorning));
}

TEST(LogTime, EpochSecondsAlwaysHaveAFraction) {
  EXPECT_EQ(LogTime::epochSecondsText(1714968489.0), "1714968489.0");
  EXPECT_EQ(LogTime::epochSecondsText(1714968489.25), "1714968489.25");
  EXPECT_EQ(LogTime::epochSecondsText(0.1), "0.1");
  EXPECT_EQ(LogTime::epochSecondsText(-2.0), "-2.0");
}

}  // namespace
}  // namespace pelorin::log_time_test
