#include "core/platform/command_result.h"

#include <gtest/gtest.h>

namespace pelorin::command_result_test {
namespace {

TEST(CommandResult, CombinedOutputTrimsAndJoins) {
  EXPECT_EQ((CommandResult{0, " done\n", ""}).combinedOutput(), "done");
  EXPECT_EQ((CommandResult{1, "", "bad\n"}).combinedOutput(), "bad");
  EXPECT_EQ((CommandResult{1, "\n out \n", "\t err\r\n"}).combinedOutput(), "out\nerr");
  EXPECT_EQ((CommandResult{1, " \n", "\n"}).combinedOutput(), "");
  EXPECT_EQ((CommandResult{0, "a\n\nb", ""}).combinedOutput(), "a\n\nb")
      << "only the ends are trimmed";
}

TEST(CommandResult, EqualityCoversAllFields) {
  CommandResult result{2, "out", "err"};
  EXPECT_EQ(result, (CommandResult{2, "out", "err"}));
  EXPECT_NE(result, (CommandResult{3, "out", "err"}));
  EXPECT_NE(result, (CommandResult{2, "out ", "err"}));
  EXPECT_NE(result, (CommandResult{2, "out", "error"}));
}

}  // namespace
}  // namespace pelorin::command_result_test
