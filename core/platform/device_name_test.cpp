/*
 * Checks the trimming rule on fixed names, and the real host name only for being non-empty, since
 * it differs between machines.
 */
#include "core/platform/device_name.h"

#include <gtest/gtest.h>

namespace pelorin::device_name_test {
namespace {

TEST(DeviceName, TrimmedHostNameElseLinux) {
  EXPECT_EQ(DeviceName::fromHostName("  build-box\n"), "build-box");
  EXPECT_EQ(DeviceName::fromHostName(""), "Linux");
  EXPECT_EQ(DeviceName::fromHostName(" \t\n"), "Linux");
  EXPECT_FALSE(DeviceName::current().empty());
}

}  // namespace
}  // namespace pelorin::device_name_test
