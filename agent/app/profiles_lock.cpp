/*
 * Wraps a configuration store and lets a save through only while this object holds the lock file
 * beside the profiles. The constructor makes its single attempt at the lock, and the result stands
 * for the object's whole life.
 */
#include "agent/app/profiles_lock.h"

#include <filesystem>

#include "core/store/profile_store.h"
#include "core/text/l10n.h"

namespace pelorin {

std::string ProfilesLock::lockPath(const std::string& profilesPath) {
  const std::filesystem::path path(profilesPath);
  // `/a/profiles.json` gives `/a/.profiles.json.lock`; a bare file name gives a lock in the
  // current folder.
  return (path.parent_path() / ("." + path.filename().string() + ".lock")).string();
}

ProfilesLock::ProfilesLock(std::shared_ptr<ConfigurationStoring> store,
                           const std::string& profilesPath, FileStoring& files)
    : store_(std::move(store)) {
  try {
    const std::string folder = std::filesystem::path(profilesPath).parent_path().string();
    if (!folder.empty()) files.createDirectory(folder, ProfileStore::kFolderMode);
    lock_.emplace(lockPath(profilesPath));
  } catch (const std::exception&) {
    // A folder that cannot be created ends the same way as a lock held elsewhere: loading works
    // and saving is refused.
    lock_.reset();
  }
}

void ProfilesLock::save(const PelorinConfiguration& configuration) {
  if (!lock_) {
    throw ProfileStoreError(
        tr("Настройки открыты другим агентом Пелорина: изменения здесь не сохраняются, чтобы "
           "не затереть их. Закройте второй экземпляр Пелорина."));
  }
  store_->save(configuration);
}

}  // namespace pelorin
