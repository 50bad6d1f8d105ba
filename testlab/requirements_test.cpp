#include "testlab/requirements.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testlab/routed_lab.h"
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

// Sets an environment variable, or takes it away, for the scope's life.
class VariableScope {
 public:
  VariableScope(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~VariableScope() { set(old_); }
  VariableScope(const VariableScope&) = delete;
  VariableScope& operator=(const VariableScope&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

TEST(Requirements, AProgramOfAListedPackageMustBeThere) {
  TempDirectory empty;
  VariableScope nothing("PATH", empty.path().string());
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

// What util-linux 2.38.1's unshare (Debian 12) says, and its status, where
// it cannot make the lab's mount namespace.
struct RecordedUnshare {
  const char* message;
  int status;
};
// In a chroot into a plain folder (testlab/vps/scratch-chroot.sh --plain).
constexpr RecordedUnshare kRootIsNoMountPoint{
    "unshare: cannot change root filesystem propagation: Invalid argument", 1};
// As nobody (setpriv --reuid=65534 --regid=65534 --clear-groups unshare ...).
constexpr RecordedUnshare kNoPermission{"unshare: unshare failed: Operation not permitted", 1};
// Where the mount namespace is made.
constexpr RecordedUnshare kMade{"", 0};

std::string searchPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

// An unshare that answers as recorded, first on PATH for the scope's life.
class StandInUnshare {
 public:
  explicit StandInUnshare(const RecordedUnshare& answer)
      : path_("PATH", folder_.path().string() + ":" + searchPath()) {
    std::ofstream(folder_.file("unshare"))
        << "#!/bin/sh\n"
        << (*answer.message ? "echo '" + std::string(answer.message) + "' >&2\n" : "") << "exit "
        << answer.status << "\n";
    std::filesystem::permissions(folder_.file("unshare"), std::filesystem::perms::owner_all);
  }

 private:
  TempDirectory folder_;
  VariableScope path_;
};

// A PATH of the shell and awk alone, without unshare, for the scope's life;
// the shell's messages in English.
class WithoutUnshare {
 public:
  WithoutUnshare() : path_("PATH", linked()), language_("LC_ALL", "C") {}

 private:
  std::string linked() {
    for (const char* program : {"bash", "awk"}) {
      const std::optional<std::string> found = findProgram(program);
      if (found) std::filesystem::create_symlink(*found, folder_.file(program));
    }
    return folder_.path().string();
  }

  TempDirectory folder_;
  VariableScope path_;
  VariableScope language_;
};

// A recorded mount table (testdata/mountinfo_*.txt, /proc/self/mountinfo as
// a process sees it).
std::string mountTable(const std::string& name) {
  return std::filesystem::absolute("testdata/" + name).string();
}

// The lab's namespaces skip their tests only where the root has no mount of
// its own in the mount table: a chroot into a plain folder, whose folder
// lies on a mount outside the chroot. The same refusal under any other root
// (the machine's own, a chroot whose root is bind-mounted onto itself, an
// overlay's) is the error, and fails them.
TEST(Requirements, TheLabSkipsOnlyWhereTheRootIsNoMountPoint) {
  StandInUnshare refusing(kRootIsNoMountPoint);
  struct Case {
    const char* mountTable;
    WhenMissing expected;
  };
  const std::vector<Case> cases{
      {"mountinfo_normal_root.txt", WhenMissing::fail},
      {"mountinfo_chroot_plain_folder.txt", WhenMissing::skip},
      {"mountinfo_chroot_bind_mount.txt", WhenMissing::fail},
      {"mountinfo_overlay_root.txt", WhenMissing::fail},
      {"no_such_mountinfo.txt", WhenMissing::fail},  // unread: no known cause
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mountTable);
    const std::optional<Shortfall> shortfall =
        labShortfall(RoutedLab::scriptPath(), mountTable(c.mountTable));
    ASSERT_TRUE(shortfall);
    EXPECT_EQ(shortfall->then, c.expected) << shortfall->reason;
    EXPECT_NE(shortfall->reason.find(kRootIsNoMountPoint.message), std::string::npos)
        << shortfall->reason;
    if (c.expected == WhenMissing::skip) {
      EXPECT_EQ(shortfall->reason,
                "the lab's namespaces need / to be a mount point, as ip netns exec and ip -n make "
                "it a slave mount and unshare --mount a private one, which fails here (unshare: "
                "cannot change root filesystem propagation: Invalid argument): in a chroot into a "
                "plain folder, bind-mount the chroot's root onto itself (mount --bind ROOT ROOT) "
                "before entering it");
    } else {
      EXPECT_EQ(shortfall->reason.find("mount --bind"), std::string::npos) << shortfall->reason;
    }
  }
  // Where the namespace is made, the lab runs whatever the table says.
  StandInUnshare making(kMade);
  EXPECT_EQ(labShortfall(RoutedLab::scriptPath(), mountTable("mountinfo_chroot_plain_folder.txt")),
            std::nullopt);
}

// No permission, or no unshare: the lab's tests fail with the error, in CI
// and outside it.
TEST(Requirements, AnyOtherFailureOfTheLabsNamespacesFailsWithItsError) {
  for (const std::optional<std::string>& ci :
       std::vector<std::optional<std::string>>{std::nullopt, "true"}) {
    SCOPED_TRACE(ci ? "CI" : "outside CI");
    VariableScope mode("CI", ci);
    const std::string normal = mountTable("mountinfo_normal_root.txt");
    {
      StandInUnshare refusing(kNoPermission);
      const std::optional<Shortfall> shortfall = labShortfall(RoutedLab::scriptPath(), normal);
      ASSERT_TRUE(shortfall);
      EXPECT_EQ(shortfall->then, WhenMissing::fail);
      EXPECT_NE(shortfall->reason.find(kNoPermission.message), std::string::npos)
          << shortfall->reason;
    }
    {
      WithoutUnshare missing;
      const std::optional<Shortfall> shortfall = labShortfall(RoutedLab::scriptPath(), normal);
      ASSERT_TRUE(shortfall);
      EXPECT_EQ(shortfall->then, WhenMissing::fail);
      EXPECT_NE(shortfall->reason.find("unshare: command not found"), std::string::npos)
          << shortfall->reason;
    }
  }
}

}  // namespace
}  // namespace pelorin::testlab::requirements_test
