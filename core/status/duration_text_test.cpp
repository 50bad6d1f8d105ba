/*
 * Feeds a table of durations through DurationText::format and compares the text in Russian and in
 * English. The rows sit on both sides of each change of unit, at 60, 3600 and 86400 seconds, and
 * go on to values that a 64-bit count cannot hold.
 */
#include "core/status/duration_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/text/language_scope.h"

namespace pelorin::duration_text_test {
namespace {

struct DurationCase {
  double seconds;
  const char* russian;
  const char* english;
};

class DurationTextFormat : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationTextFormat, InBothLanguages) {
  const DurationCase& c = GetParam();
  {
    // This scope closes before the English one opens, so each check sees one language.
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(DurationText::format(c.seconds), c.russian) << c.seconds;
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(DurationText::format(c.seconds), c.english) << c.seconds;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// 59.9 stays below a minute because fractions are cut, not rounded. 90061 is 86400 + 3600 + 61, so
// it reads 1 d 1 h and the last 61 seconds are dropped. Infinity, 1e300 and 2^63 are held at
// 9223372036854775807 seconds: 106751991167300 whole days with 55807 seconds left, which makes 15
// h.
INSTANTIATE_TEST_SUITE_P(
    Durations, DurationTextFormat,
    testing::Values(
        DurationCase{0, "меньше минуты", "less than a minute"},
        DurationCase{59, "меньше минуты", "less than a minute"},
        DurationCase{59.9, "меньше минуты", "less than a minute"},
        DurationCase{-5, "меньше минуты", "less than a minute"}, DurationCase{60, "1 мин", "1 min"},
        DurationCase{61.7, "1 мин", "1 min"}, DurationCase{3599, "59 мин", "59 min"},
        DurationCase{3600, "1 ч 00 мин", "1 h 00 min"},
        DurationCase{3661, "1 ч 01 мин", "1 h 01 min"},
        DurationCase{7199, "1 ч 59 мин", "1 h 59 min"},
        DurationCase{86399, "23 ч 59 мин", "23 h 59 min"},
        DurationCase{86400, "1 д 0 ч", "1 d 0 h"}, DurationCase{90061, "1 д 1 ч", "1 d 1 h"},
        DurationCase{1000 * 86400.0 + 23 * 3600, "1000 д 23 ч", "1000 d 23 h"},
        // Values that no clock difference gives still make a text.
        DurationCase{std::numeric_limits<double>::quiet_NaN(), "меньше минуты",
                     "less than a minute"},
        DurationCase{-kInfinity, "меньше минуты", "less than a minute"},
        DurationCase{kInfinity, "106751991167300 д 15 ч", "106751991167300 d 15 h"},
        DurationCase{1e300, "106751991167300 д 15 ч", "106751991167300 d 15 h"},
        DurationCase{9223372036854775808.0, "106751991167300 д 15 ч", "106751991167300 d 15 h"}));

}  // namespace
}  // namespace pelorin::duration_text_test
