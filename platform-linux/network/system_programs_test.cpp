/*
 * Checks the table of outside programs and the lookups that read it. One test compares the lookups
 * with paths written out by hand, the other walks the whole table and checks the form of its
 * entries.
 */
#include "platform-linux/network/system_programs.h"

#include <gtest/gtest.h>

#include <set>

namespace pelorin::system_programs_test {
namespace {

TEST(SystemPrograms, PathsComeInTheTablesOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"ip", {"/usr/sbin/ip", "/usr/bin/ip", "/sbin/ip", "/bin/ip"}},
      {"wireguard-go", {"/usr/bin/wireguard-go"}},
      {"resolvectl", {"/usr/bin/resolvectl", "/bin/resolvectl"}},
      {"no-such-program", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(systemProgramPaths(c.name), c.paths) << c.name;
    EXPECT_EQ(systemProgramPath(c.name), c.paths.empty() ? "" : c.paths.front()) << c.name;
    // An empty expected list stands for a name the table lacks, so the last row checks all three
    // lookups on an unknown name.
    EXPECT_EQ(isSystemProgram(c.name), !c.paths.empty()) << c.name;
  }
}

// Each program once, with a package and absolute paths that end in its name.
TEST(SystemPrograms, EveryEntryIsWhole) {
  std::set<std::string_view> names;
  for (const SystemProgram& program : kSystemPrograms) {
    EXPECT_TRUE(names.insert(program.name).second) << program.name;
    EXPECT_FALSE(program.debianPackage.empty()) << program.name;
    const std::vector<std::string> paths = systemProgramPaths(program.name);
    ASSERT_FALSE(paths.empty()) << program.name;
    for (const std::string& path : paths) {
      EXPECT_TRUE(path.starts_with("/")) << path;
      // The slash makes the whole file name match: for ssh, a path ending in /openssh would pass
      // without it.
      EXPECT_TRUE(path.ends_with("/" + std::string(program.name))) << path;
    }
  }
}

}  // namespace
}  // namespace pelorin::system_programs_test
