#pragma once

#include <optional>

#include "core/sync/sync_envelope.h"

namespace pelorin {

// Where this device keeps its one sync key. Every operation may throw an
// exception whose what() is a text for the user.
class SyncKeyStore {
 public:
  virtual ~SyncKeyStore() = default;
  virtual std::optional<SyncKey> loadSyncKey() = 0;
  virtual void saveSyncKey(const SyncKey& key) = 0;
  virtual void deleteSyncKey() = 0;
};

}  // namespace pelorin
