#include "core/store/local_file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin {
namespace {

class LocalFileStoreTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return folder_.file(name); }

  testlab::TempDirectory folder_;
  LocalFileStore store_;
};

TEST_F(LocalFileStoreTest, WritesExactlyTheModeWhateverTheUmask) {
  for (mode_t mask : {0000, 0077, 0022}) {
    for (std::uint32_t mode : {0600u, 0644u, 0640u}) {
      mode_t previous = ::umask(mask);
      store_.writeText("x", file("state.json"), mode);
      ::umask(previous);
      EXPECT_EQ(testlab::fileMode(file("state.json")), mode) << "umask " << mask;
    }
  }
  EXPECT_EQ(store_.list(folder_.path().string()), std::vector<std::string>{"state.json"});
}

TEST_F(LocalFileStoreTest, ReplacesWholeAndWritesEmptyData) {
  store_.writeText("old contents", file("a"), 0600);
  store_.writeText("new", file("a"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("a")), "new");
  store_.write({}, file("a"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("a")), "");
  EXPECT_TRUE(store_.exists(file("a")));
}

TEST_F(LocalFileStoreTest, TemporaryNameSitsBesideTheTarget) {
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(LocalFileStore::temporaryPath("/var/lib/x/state.json"), "/var/lib/x/.state.json." + pid + ".tmp");
  EXPECT_EQ(LocalFileStore::temporaryPath("state.json"), ".state.json." + pid + ".tmp");
}

TEST_F(LocalFileStoreTest, MissingFolderFailsAtOpenWithTheTemporaryPath) {
  std::string target = file("missing/state.json");
  try {
    store_.writeText("x", target, 0600);
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.operation(), "open");
    EXPECT_EQ(error.path(), LocalFileStore::temporaryPath(target));
    EXPECT_EQ(error.code(), ENOENT);
  }
}

TEST_F(LocalFileStoreTest, ALinkAtTheTemporaryNameIsRemovedNotFollowed) {
  store_.writeText("victim", file("victim"), 0644);
  std::filesystem::create_symlink(file("victim"), LocalFileStore::temporaryPath(file("target")));
  store_.writeText("mine", file("target"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("victim")), "victim");
  EXPECT_EQ(testlab::readWholeFile(file("target")), "mine");
  EXPECT_FALSE(std::filesystem::is_symlink(file("target")));
}

TEST_F(LocalFileStoreTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  std::filesystem::create_directories(file("busy/inside"));
  try {
    store_.writeText("x", file("busy"), 0600);
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.operation(), "rename");
    EXPECT_EQ(error.path(), file("busy"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(file("busy/inside")));
  EXPECT_FALSE(std::filesystem::exists(LocalFileStore::temporaryPath(file("busy"))));
}

TEST_F(LocalFileStoreTest, ACrashBetweenWriteAndRenameLeavesTheOldFile) {
  store_.writeText("old", file("profiles.json"), 0600);
  pid_t child = ::fork();
  if (child == 0) {
    // The child dies of SIGXFSZ in the middle of writing its temporary file.
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    LocalFileStore().writeText(std::string(1 << 20, 'n'), file("profiles.json"), 0600);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(testlab::readWholeFile(file("profiles.json")), "old");
  // The torn temporary file carries the dead writer's name; a new write goes through.
  store_.writeText("new", file("profiles.json"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("profiles.json")), "new");
}

TEST_F(LocalFileStoreTest, ReadsOnlyWellFormedUTF8AsText) {
  store_.writeText("Пелорин", file("good"), 0600);
  store_.writeText("bad \xC3\x28 byte", file("bad"), 0600);
  EXPECT_EQ(store_.readText(file("good")), "Пелорин");
  EXPECT_FALSE(store_.readText(file("bad")));
  EXPECT_FALSE(store_.readText(file("none")));
  EXPECT_EQ(store_.readBytes(file("bad"))->size(), 11u);
}

TEST_F(LocalFileStoreTest, ReadBytesTellsMissingFromUnreadable) {
  EXPECT_FALSE(store_.readBytes(file("none")));
  std::filesystem::create_directory(file("folder"));
  try {
    store_.readBytes(file("folder"));
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.operation(), "read");
    EXPECT_EQ(error.code(), EISDIR);
  }
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  EXPECT_THROW(store_.readBytes(file("fifo")), FileStoreError);  // and does not hang
}

TEST_F(LocalFileStoreTest, CreatesFoldersWithParentsAndLeavesExistingOnes) {
  mode_t previous = ::umask(0077);
  store_.createDirectory(file("a/b/c"), 0750);
  ::umask(previous);
  for (const char* name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(testlab::fileMode(file(name)), 0750u) << name;
  ::chmod(file("a").c_str(), 0711);
  store_.createDirectory(file("a"), 0700);
  EXPECT_EQ(testlab::fileMode(file("a")), 0711u);

  store_.writeText("x", file("plain"), 0600);
  try {
    store_.createDirectory(file("plain"), 0700);
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.operation(), "mkdir");
    EXPECT_EQ(error.code(), 17);
    EXPECT_EQ(std::string(error.what()), "mkdir " + file("plain") + ": File exists");
  }
  EXPECT_THROW(store_.createDirectory(file("plain/below"), 0700), std::system_error);
}

TEST_F(LocalFileStoreTest, ListsSortedNamesWithHiddenOnes) {
  for (const char* name : {"b", ".hidden", "a", "B", "c10", "c9"}) store_.writeText("", file(name), 0600);
  EXPECT_EQ(store_.list(folder_.path().string()),
            (std::vector<std::string>{".hidden", "B", "a", "b", "c10", "c9"}));
  EXPECT_THROW(store_.list(file("none")), std::system_error);
  store_.remove(file("none"));
  store_.remove(file("a"));
  EXPECT_FALSE(store_.exists(file("a")));
}

TEST_F(LocalFileStoreTest, MovesAndCopiesNeverReplace) {
  store_.writeText("one", file("one"), 0600);
  store_.writeText("two", file("two"), 0600);
  EXPECT_THROW(store_.moveWithoutReplacing(file("one"), file("two")), FileStoreError);
  EXPECT_THROW(store_.copyWithoutReplacing(file("one"), file("two"), 0600), FileStoreError);
  EXPECT_EQ(testlab::readWholeFile(file("two")), "two");
  store_.copyWithoutReplacing(file("one"), file("copy"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("copy")), "one");
  EXPECT_EQ(testlab::fileMode(file("copy")), 0600u);
  store_.moveWithoutReplacing(file("one"), file("moved"));
  EXPECT_FALSE(store_.exists(file("one")));
  EXPECT_EQ(testlab::readWholeFile(file("moved")), "one");
}

}  // namespace
}  // namespace pelorin
