/*
 * Checks plural categories for signed 64-bit counts in Russian and English, and the text codes of
 * the categories. A table row holds one count with its answer in both languages, and the
 * parameterised test asks for both, so one row exercises the two rule sets together. A plain test
 * at the end covers the conversion to and from codes.
 */
#include "core/text/plural_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pelorin::plural_rules_test {
namespace {

struct PluralCase {
  std::int64_t count;
  PluralCategory russian;
  PluralCategory english;
};

class PluralRulesCategory : public testing::TestWithParam<PluralCase> {};

TEST_P(PluralRulesCategory, ByTheAbsoluteValue) {
  EXPECT_EQ(PluralRules::category(GetParam().count, AppLanguage::ru), GetParam().russian)
      << GetParam().count;
  EXPECT_EQ(PluralRules::category(GetParam().count, AppLanguage::en), GetParam().english)
      << GetParam().count;
}

constexpr auto one = PluralCategory::one;
constexpr auto few = PluralCategory::few;
constexpr auto many = PluralCategory::many;
constexpr auto other = PluralCategory::other;

// The rows sit where the Russian rule turns: 11 to 14 are many although they end in 1 to 4, 21 and
// 22 return to one and few, and 111 and 112 repeat the exception past a hundred. Negative rows
// must agree with their magnitudes. The smallest value has no positive counterpart in 64 signed
// bits, so negating it as it stands would overflow.
INSTANTIATE_TEST_SUITE_P(
    Counts, PluralRulesCategory,
    testing::Values(
        PluralCase{0, many, other}, PluralCase{1, one, one}, PluralCase{2, few, other},
        PluralCase{3, few, other}, PluralCase{4, few, other}, PluralCase{5, many, other},
        PluralCase{11, many, other}, PluralCase{12, many, other}, PluralCase{13, many, other},
        PluralCase{14, many, other}, PluralCase{21, one, other}, PluralCase{22, few, other},
        PluralCase{25, many, other}, PluralCase{101, one, other}, PluralCase{104, few, other},
        PluralCase{111, many, other}, PluralCase{112, many, other}, PluralCase{-1, one, one},
        PluralCase{-2, few, other}, PluralCase{-11, many, other}, PluralCase{-21, one, other},
        // 2^63 ends in ...808.
        PluralCase{std::numeric_limits<std::int64_t>::min(), many, other},
        // 2^63 - 1 ends in ...807.
        PluralCase{std::numeric_limits<std::int64_t>::max(), many, other},
        PluralCase{std::numeric_limits<std::int64_t>::min() + 1, many, other}));

// Codes are compared with their case, so "One" is not a code.
TEST(PluralCategory, CodesAreExact) {
  EXPECT_EQ(plural_category::code(PluralCategory::few), "few");
  EXPECT_EQ(plural_category::fromCode("other"), PluralCategory::other);
  EXPECT_EQ(plural_category::fromCode("One"), std::nullopt);
  EXPECT_EQ(plural_category::fromCode(""), std::nullopt);
}

}  // namespace
}  // namespace pelorin::plural_rules_test
