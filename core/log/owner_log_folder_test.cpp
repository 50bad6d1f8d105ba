/*
 * Checks what becomes of the folder's name when it is missing, taken by something foreign, held by
 * the service or too open, and when no log directory surrounds it. The first three tests need
 * root, since they give folders to other user ids. Owner and mode are read back from the file
 * system after the call, and each case works in a temporary directory of its own.
 */
#include "core/log/owner_log_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testlab/requirements.h"
#include "testlab/temp_directory.h"

namespace pelorin::owner_log_folder_test {
namespace {

using testlab::TempDirectory;

constexpr std::uint32_t kAlice = 4000101;
constexpr std::uint32_t kBob = 4000102;

// `lstat` looks at a link itself, so a link that was replaced by a folder would show.
struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(OwnerLogFolder, MakesAMissingFolderForTheUserAlone) {
  PELORIN_REQUIRE_ROOT();
  TempDirectory directory;
  const std::string logs = directory.file("logs");
  std::filesystem::create_directory(logs);
  ::chmod(logs.c_str(), 0750);
  const mode_t previousMask = ::umask(0);  // the mode does not follow the umask
  const OwnerLogFolder::Opening opening = OwnerLogFolder::open(logs + "/4000101", kAlice);
  ::umask(previousMask);
  ASSERT_TRUE(opening.folder) << opening.failure;
  const struct stat made = statOf(logs + "/4000101");
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_EQ(made.st_uid, kAlice);
  const struct stat around = statOf(logs);  // the log directory stays as it was
  EXPECT_EQ(around.st_mode & 07777, 0750u);
  EXPECT_EQ(around.st_uid, 0u);
}

// What stands at the folder's name before the service looks, and what it
// must still be afterwards.
struct Squatter {
  const char* name;
  // Sets the scene: `path` is the name that will be opened, `elsewhere` a place for a link's
  // target, left unused by the cases without a link.
  std::function<void(const std::string& path, const std::string& elsewhere)> make;
};

TEST(OwnerLogFolder, UsesNothingInThePlaceOfTheFolderThatIsNotTheUsers) {
  PELORIN_REQUIRE_ROOT();
  // Each case sets a mode other than 0700 on its folder or file, so that a mistaken tightening
  // would show as a changed mode.
  const std::vector<Squatter> squatters{
      {"a link to a folder of the user's",
       [](const std::string& path, const std::string& elsewhere) {
         // The target's owner would pass the owner check, so the refusal must come from the link
         // alone.
         std::filesystem::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0755);
         ASSERT_EQ(::chown(elsewhere.c_str(), kAlice, 0), 0);
         std::filesystem::create_directory_symlink(elsewhere, path);
       }},
      {"a link to a folder of root's",
       [](const std::string& path, const std::string& elsewhere) {
         // A folder of root's is one the service would hand over if it stood at the name itself;
         // behind a link it must keep its owner.
         std::filesystem::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0755);
         std::filesystem::create_directory_symlink(elsewhere, path);
       }},
      {"another user's folder",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directory(path);
         ::chmod(path.c_str(), 0755);
         ASSERT_EQ(::chown(path.c_str(), kBob, 0), 0);
       }},
      {"a file", [](const std::string& path, const std::string&) {
         std::filesystem::create_directory(std::filesystem::path(path).parent_path());
         ASSERT_TRUE(std::ofstream(path) << "x");
         ::chmod(path.c_str(), 0644);
       }}};
  for (const Squatter& squatter : squatters) {
    SCOPED_TRACE(squatter.name);
    TempDirectory directory;
    const std::string path = directory.file("4000101");
    const std::string elsewhere = directory.file("elsewhere");
    squatter.make(path, elsewhere);
    const struct stat before = statOf(path);
    // True for the two link cases only; the others make nothing there.
    const bool hadTarget = std::filesystem::exists(elsewhere);
    // Without a target, `before` merely fills the place and is not compared.
    const struct stat targetBefore = hadTarget ? statOf(elsewhere) : before;

    const OwnerLogFolder::Opening opening = OwnerLogFolder::open(path, kAlice);
    EXPECT_FALSE(opening.folder);
    EXPECT_FALSE(opening.failure.empty());
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (hadTarget) {
      const struct stat targetAfter = statOf(elsewhere);
      EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode);
      EXPECT_EQ(targetAfter.st_uid, targetBefore.st_uid);
    }
  }
}

TEST(OwnerLogFolder, HandsOverAFolderOfTheServiceAndClosesAnOpenOne) {
  PELORIN_REQUIRE_ROOT();
  // Owner 0 takes the change of owner and of mode, while kAlice's own folder only needs 0755
  // turned into 0700.
  for (const std::uint32_t owner : {0u, kAlice}) {
    SCOPED_TRACE(owner);
    TempDirectory directory;
    const std::string path = directory.file("4000101");
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), 0755);
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
    const OwnerLogFolder::Opening opening = OwnerLogFolder::open(path, kAlice);
    ASSERT_TRUE(opening.folder) << opening.failure;
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_mode & 07777, 0700u);
    EXPECT_EQ(after.st_uid, kAlice);
  }
}

TEST(OwnerLogFolder, AMissingLogDirectoryIsNotMade) {
  TempDirectory directory;
  // Needs no root, as the owner asked for is the running user. Only the last part of a path, here
  // `1000`, is ever made, so the missing parent `logs` fails the call before anything is created.
  const OwnerLogFolder::Opening opening =
      OwnerLogFolder::open(directory.file("logs/1000"), ::geteuid());
  EXPECT_FALSE(opening.folder);
  EXPECT_FALSE(opening.failure.empty());
  EXPECT_FALSE(std::filesystem::exists(directory.file("logs")));
}

}  // namespace
}  // namespace pelorin::owner_log_folder_test
