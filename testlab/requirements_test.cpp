#include "testlab/requirements.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testlab/temp_directory.h"

namespace pelorin::testlab::requirements_test {
namespace {

TEST(Requirements, WhatAMissingNeedDoes) {
  struct Case {
    bool inCI;
    bool listedPackage;
    WhenMissing expected;
  };
  for (const Case& c : std::vector<Case>{{false, false, WhenMissing::skip},
                                         {false, true, WhenMissing::fail},
                                         {true, false, WhenMissing::fail},
                                         {true, true, WhenMissing::fail}}) {
    EXPECT_EQ(whenMissing(c.inCI, c.listedPackage), c.expected) << c.inCI << c.listedPackage;
  }
  EXPECT_EQ(rootShortfall(true, true), std::nullopt);
  EXPECT_EQ(rootShortfall(false, false)->then, WhenMissing::skip);
  EXPECT_EQ(rootShortfall(false, true)->then, WhenMissing::fail);
}

// Sets PATH for the scope's life.
class PathScope {
 public:
  explicit PathScope(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathScope() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(Requirements, AProgramOfAListedPackageMustBeThere) {
  TempDirectory empty;
  PathScope nothing(empty.path().string());
  struct Case {
    const char* program;
    bool inCI;
    std::optional<WhenMissing> expected;  // none: found
  };
  const std::vector<Case> cases{
      {"wg", false, WhenMissing::fail},       // wireguard-tools is listed
      {"dnsmasq", false, WhenMissing::fail},  // dnsmasq-base is listed
      {"pelorin-no-such-tool", false, WhenMissing::skip},
      {"pelorin-no-such-tool", true, WhenMissing::fail},
      {"/bin/sh", true, std::nullopt},  // a path needs no PATH
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::optional<Shortfall> shortfall = toolShortfall(c.program, c.inCI);
    ASSERT_EQ(shortfall.has_value(), c.expected.has_value());
    if (!shortfall) continue;
    EXPECT_EQ(shortfall->then, *c.expected);
    EXPECT_NE(shortfall->reason.find(c.program), std::string::npos) << shortfall->reason;
  }
}

TEST(Requirements, TheKnownProgramsComeFromTheirPackages) {
  struct Case {
    const char* program;
    std::optional<std::string> package;
    bool listed;
  };
  const std::vector<Case> cases{
      {"ip", "iproute2", true},
      {"ping", "iputils-ping", true},
      {"dnsmasq", "dnsmasq-base", true},
      {"wg", "wireguard-tools", true},
      {"python3", "python3", true},
      {"xdg-open", "xdg-utils", true},
      {"/usr/bin/xdg-open", "xdg-utils", true},
      {"od", "coreutils", false},  // essential: never listed
      {"pelorin-no-such-tool", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(packageOf(c.program), c.package);
    if (c.package) {
      EXPECT_EQ(packageListed(*c.package), c.listed);
    }
  }
  EXPECT_TRUE(findProgram("sh"));
  EXPECT_FALSE(findProgram(""));
}

}  // namespace
}  // namespace pelorin::testlab::requirements_test
