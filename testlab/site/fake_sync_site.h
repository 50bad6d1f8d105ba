#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/json/json_value.h"
#include "core/sync/sync_key_store.h"
#include "testlab/lab_process.h"

namespace pelorin::testlab {

// The site's sync endpoint on 127.0.0.1 (programs/fake_sync_site.py): one
// blob and revision for one account whose devices are given by id and
// public key; it checks every signature.
class FakeSyncSite {
 public:
  // Each device: its id and its 65-byte public key. With `prefix` the site
  // runs under that command (a namespace's `ip netns exec`, which hands on
  // its process), listening on that namespace's loopback; the controls
  // below then reach it only from there.
  explicit FakeSyncSite(const std::vector<std::pair<std::string, Bytes>>& devices,
                        const std::vector<std::string>& prefix = {});
  ~FakeSyncSite();
  FakeSyncSite(const FakeSyncSite&) = delete;
  FakeSyncSite& operator=(const FakeSyncSite&) = delete;

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How the next sync request is answered, as JSON text: {"status",
  // "body"?, "holdSeconds"?}; without a status it is handled normally after
  // the hold.
  void next(const std::string& control);
  // Every sync request seen: method, headers, body, verified.
  JSONValue log();

 private:
  std::filesystem::path portFile_;
  BackgroundProgram program_;
  int port_ = 0;
};

// A sync key store in memory.
class MemorySyncKeyStore : public SyncKeyStore {
 public:
  std::optional<SyncKey> loadSyncKey() override { return key; }
  void saveSyncKey(const SyncKey& newKey) override { key = newKey; }
  void deleteSyncKey() override { key.reset(); }
  std::optional<SyncKey> key;
};

}  // namespace pelorin::testlab
