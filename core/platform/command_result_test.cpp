/*
 * Checks how a command's two streams are trimmed, joined and cut for display, and that equality
 * compares the fields. The cut is tested at the limit, just past it and inside a two-byte
 * character.
 */
#include "core/platform/command_result.h"

#include <gtest/gtest.h>

namespace pelorin::command_result_test {
namespace {

TEST(CommandResult, CombinedOutputTrimsAndJoins) {
  EXPECT_EQ((CommandResult{0, " done\n", ""}).combinedOutput(), "done");
  EXPECT_EQ((CommandResult{1, "", "bad\n"}).combinedOutput(), "bad");
  EXPECT_EQ((CommandResult{1, "\n out \n", "\t err\r\n"}).combinedOutput(), "out\nerr");
  // Both streams trim to nothing, so no line feed is added either.
  EXPECT_EQ((CommandResult{1, " \n", "\n"}).combinedOutput(), "");
  EXPECT_EQ((CommandResult{0, "a\n\nb", ""}).combinedOutput(), "a\n\nb")
      << "only the ends are trimmed";
}

TEST(CommandResult, ShownOutputIsTheBeginningOfALongOne) {
  const std::size_t limit = CommandResult::kShownOutputBytes;
  EXPECT_EQ((CommandResult{1, " short\n", "err"}).shownOutput(), "short\nerr");
  const std::string exact(limit, 'x');
  EXPECT_EQ((CommandResult{1, exact, ""}).shownOutput(), exact);
  EXPECT_EQ((CommandResult{1, exact + "y", ""}).shownOutput(), exact + "…");
  // The joined error text lies past the limit and is lost with the rest.
  EXPECT_EQ((CommandResult{1, std::string(1 << 20, 'x'), "err"}).shownOutput(), exact + "…");
  // A character is never split: "я" takes two bytes, one of them past the limit.
  const std::string wide = std::string(limit - 1, 'x') + "яя";
  // The first "я" fills bytes 299 and 300, so the cut falls back to 299.
  EXPECT_EQ((CommandResult{1, wide, ""}).shownOutput(), std::string(limit - 1, 'x') + "…");
}

TEST(CommandResult, EqualityCoversAllFields) {
  CommandResult result{2, "out", "err"};
  EXPECT_EQ(result, (CommandResult{2, "out", "err"}));
  // Each unequal case changes a single field, so a comparison that skipped it would fail.
  EXPECT_NE(result, (CommandResult{3, "out", "err"}));
  EXPECT_NE(result, (CommandResult{2, "out ", "err"}));
  EXPECT_NE(result, (CommandResult{2, "out", "error"}));
}

}  // namespace
}  // namespace pelorin::command_result_test
