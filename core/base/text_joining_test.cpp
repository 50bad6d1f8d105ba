/*
 * Checks both forms of joining, over strings and over items with a describing function.
 */
#include "core/base/text_joining.h"

#include <gtest/gtest.h>

namespace pelorin::text_joining_test {
namespace {

TEST(JoinText, PutsTheSeparatorOnlyBetweenPieces) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(joinText(Pieces{}, ", "), "");
  EXPECT_EQ(joinText(Pieces{"a"}, ", "), "a");
  // An empty piece still counts, so both separators around it stay.
  EXPECT_EQ(joinText(Pieces{"a", "", "c"}, "\n"), "a\n\nc");
  EXPECT_EQ(joinText(std::vector<int>{1, 2, 3}, " · ", [](int n) { return std::to_string(n); }),
            "1 · 2 · 3");
}

}  // namespace
}  // namespace pelorin::text_joining_test
