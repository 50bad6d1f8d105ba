/*
 * Checks the directory table, its derived paths, the move under a root and the creation of
 * directories on a real file system. The creation test works under temporary roots, so the
 * system's own directories stay untouched, and it reads the modes back from disk.
 */
#include "core/store/engine_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/local_file_store.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/temp_directory.h"

namespace pelorin::engine_paths_test {
namespace {

TEST(EnginePaths, LinuxTableAndDerivedPaths) {
  const EnginePaths& table = EnginePaths::linuxDefaults();
  EXPECT_EQ(table.supportDirectory, "/var/lib/pelorin");
  EXPECT_EQ(table.binDirectory, "/usr/lib/pelorin");
  EXPECT_EQ(table.runDirectory, "/run/pelorin");
  EXPECT_EQ(table.logDirectory, "/var/log/pelorin");
  EXPECT_EQ(table.resolverDirectory, "/etc/resolver");
  EXPECT_EQ(table.wireGuardSocketDirectory, "/var/run/wireguard");
  EXPECT_EQ(table.openfortivpnExecutable(), "/usr/lib/pelorin/openfortivpn");
  EXPECT_EQ(table.dnsStateFile(), "/var/lib/pelorin/dns-state.json");
  // Compares addresses, not contents: two calls must return the same object.
  EXPECT_EQ(&EnginePaths::linuxDefaults(), &table) << "built once and shared";
}

TEST(EnginePaths, DerivedPathsArePlainConcatenations) {
  EnginePaths paths;
  // The final "/" stays, so the result has a double slash; supportDirectory is left empty, so its
  // file starts at "/".
  paths.binDirectory = "/opt/x/";
  EXPECT_EQ(paths.openfortivpnExecutable(), "/opt/x//openfortivpn");
  EXPECT_EQ(paths.dnsStateFile(), "/dns-state.json");
}

TEST(EnginePaths, UnderARootEveryDirectoryMoves) {
  EnginePaths rooted = EnginePaths::linuxDefaults().underRoot("/tmp/t");
  EXPECT_EQ(rooted.supportDirectory, "/tmp/t/var/lib/pelorin");
  EXPECT_EQ(rooted.dnsStateFile(), "/tmp/t/var/lib/pelorin/dns-state.json");
  EXPECT_EQ(rooted.binDirectory, "/tmp/t/usr/lib/pelorin");
  EXPECT_EQ(rooted.runDirectory, "/tmp/t/run/pelorin");
  EXPECT_EQ(rooted.logDirectory, "/tmp/t/var/log/pelorin");
  EXPECT_EQ(rooted.resolverDirectory, "/tmp/t/etc/resolver");
  EXPECT_EQ(rooted.wireGuardSocketDirectory, "/tmp/t/var/run/wireguard");
  EXPECT_NE(rooted, EnginePaths::linuxDefaults());
  // Equality is by value, so two separately built copies under one root must match.
  EXPECT_EQ(rooted, EnginePaths::linuxDefaults().underRoot("/tmp/t"));
}

TEST(EnginePaths, DirectoriesAreCreatedInTheirModesAndExistingOnesKeepTheirs) {
  testlab::TempDirectory root;
  const EnginePaths paths = EnginePaths::linuxDefaults().underRoot(root.path().string());
  LocalFileStore files;
  struct Case {
    EngineDirectory directory;
    unsigned mode;
  };
  // The state case creates "var" under the root, and the log case then needs a folder inside that
  // "var", so creation with some parents already present is covered too.
  for (const Case& c : {Case{EngineDirectory::state, 0700}, Case{EngineDirectory::run, 0755},
                        Case{EngineDirectory::log, 0750}}) {
    EXPECT_EQ(modeOf(c.directory), c.mode);
    EXPECT_EQ(createEngineDirectory(files, paths, c.directory), std::nullopt);
    EXPECT_EQ(testlab::fileMode(pathOf(paths, c.directory)), c.mode);
    // Neither loosened nor tightened when it is there already.
    const unsigned other = c.mode == 0700 ? 0755 : 0700;
    // The state directory goes from 0700 to 0755, run and log go down to 0700, so the second call
    // is tried against both a looser and a tighter mode.
    std::filesystem::permissions(pathOf(paths, c.directory), std::filesystem::perms(other));
    EXPECT_EQ(createEngineDirectory(files, paths, c.directory), std::nullopt);
    EXPECT_EQ(testlab::fileMode(pathOf(paths, c.directory)), other);
  }

  // A regular file in the way is a failure with its reason.
  testlab::TempDirectory blocked;
  // An empty file named "var" blocks the path "var/lib/pelorin" at its first step.
  testlab::writeWholeFile(blocked.file("var"), "");
  // The optional converts to true when it holds a reason; the words are not compared.
  EXPECT_TRUE(createEngineDirectory(files,
                                    EnginePaths::linuxDefaults().underRoot(blocked.path().string()),
                                    EngineDirectory::state));
}

}  // namespace
}  // namespace pelorin::engine_paths_test
