/*
 * Sets two holders on one path in a temporary folder and checks which may save, what the other can
 * still load, and that the lock is free again once its holder is destroyed.
 */
#include "agent/app/profiles_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "testlab/temp_directory.h"

namespace pelorin::profiles_lock_test {
namespace {

TEST(ProfilesLock, OnlyTheFirstHolderWritesTheFile) {
  testlab::TempDirectory temp;
  auto files = std::make_shared<LocalFileStore>();
  const std::string path = temp.file("cfg/pelorin/profiles.json");
  // Each holder gets a store of its own, as two agents would, so they meet only through the files
  // on disk.
  auto store = [&] { return std::make_shared<ProfileStore>(path, files); };

  auto first = std::make_unique<ProfilesLock>(store(), path, *files);
  ASSERT_TRUE(first->held());
  EXPECT_EQ(std::filesystem::status(temp.file("cfg/pelorin")).permissions(),
            std::filesystem::perms(0700));
  ProfilesLock second(store(), path, *files);
  EXPECT_FALSE(second.held());

  PelorinConfiguration configuration;
  configuration.tearDownOnQuit = true;
  EXPECT_THROW(second.save(configuration), ProfileStoreError);
  // Nothing has been saved yet, so a missing file shows that the refused save wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(path));
  first->save(configuration);
  ASSERT_TRUE(second.load().asLoaded());
  EXPECT_TRUE(second.load().asLoaded()->configuration.tearDownOnQuit);

  // The lock goes with its holder; another agent may take it then.
  first.reset();
  EXPECT_TRUE(ProfilesLock(store(), path, *files).held());
}

}  // namespace
}  // namespace pelorin::profiles_lock_test
