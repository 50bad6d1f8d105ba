#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/platform/file_storing.h"
#include "core/store/configuration_load.h"
#include "platform-linux/daemon/instance_lock.h"

namespace pelorin {

// Keeps two agents from writing one profiles.json: the first agent takes an
// exclusive lock beside the file ("<folder>/.<name>.lock") for its whole
// life; an agent that cannot take it reads the file as usual but refuses
// every save with a text that says why.
class ProfilesLock final : public ConfigurationStoring {
 public:
  // Creates the folder (0700) when missing, then tries the lock once.
  ProfilesLock(std::shared_ptr<ConfigurationStoring> store, const std::string& profilesPath,
               FileStoring& files);

  static std::string lockPath(const std::string& profilesPath);

  bool held() const { return lock_.has_value(); }

  ConfigurationLoad load() override { return store_->load(); }
  // Throws ProfileStoreError without touching the file while the lock is
  // held elsewhere.
  void save(const PelorinConfiguration& configuration) override;

 private:
  std::shared_ptr<ConfigurationStoring> store_;
  std::optional<InstanceLock> lock_;
};

}  // namespace pelorin
