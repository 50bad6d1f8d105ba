/*
 * Checks the standard environment and how extra variables are laid over it.
 */
#include "core/process/child_environment.h"

#include <gtest/gtest.h>

namespace pelorin::child_environment_test {
namespace {

TEST(ChildEnvironment, StandardHoldsExactlyPathAndCLocale) {
  // Comparing the whole map also catches a variable too many.
  EnvironmentVariables expected = {
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"LC_ALL", "C"},
      {"LANG", "C"},
  };
  EXPECT_EQ(ChildEnvironment::standard(), expected);
}

TEST(ChildEnvironment, MergingAddsAndReplaces) {
  EXPECT_EQ(ChildEnvironment::merging({}), ChildEnvironment::standard());

  auto merged = ChildEnvironment::merging({{"PATH", "/opt/bin"}, {"FOO", "bar"}});
  // Three standard variables plus FOO make four, as PATH is replaced and not added.
  EXPECT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged.at("PATH"), "/opt/bin");
  EXPECT_EQ(merged.at("FOO"), "bar");
  EXPECT_EQ(merged.at("LC_ALL"), "C");
  EXPECT_EQ(merged.at("LANG"), "C");
}

}  // namespace
}  // namespace pelorin::child_environment_test
