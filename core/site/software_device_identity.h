#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/crypto/p256.h"
#include "core/http/device_key.h"
#include "core/store/blob_storing.h"
#include "core/sync/sync_key_store.h"

namespace pelorin {

// The device record: the P-256 key with which this device signs its site
// requests, and beside it the settings-sync key. The key is made on first
// use and stored on the blob as compact JSON with sorted members:
// {"key":"<Base64 of the 32-byte scalar>","syncKey":"<Base64>"}, "syncKey"
// left out when there is none. Every operation holds one lock for its whole
// run, blob access included; the record is read once per process.
//
// A record that does not decode, or whose key is not a valid scalar, is
// never replaced silently: it is set aside first (its sync key is lost only
// then), and where it cannot be set aside the operation fails and nothing
// is written.
class SoftwareDeviceIdentity final : public DeviceKey {
 public:
  explicit SoftwareDeviceIdentity(BlobStoring& blob) : blob_(blob) {}

  // The 65-byte public key; empty when the record cannot be read or made.
  Bytes publicKey() const override;
  Bytes sign(std::span<const std::uint8_t> bytes) const override;

  // The sync key when the record holds one of exactly 32 bytes.
  std::optional<SyncKey> syncKey();
  // Stores the sync key (refused unless 32 bytes), or removes it. The device
  // key stays as it is.
  void setSyncKey(std::optional<std::span<const std::uint8_t>> key);

  // Where a damaged record was set aside, once: the first call after that
  // gives the place for the user, later calls give none.
  std::optional<std::string> takeSetAsideRecord();

 private:
  struct Stored {
    P256SigningKey key;
    std::optional<Bytes> syncKey;
  };
  // With the lock held.
  const Stored& loadStored() const;
  void writeStored(const Stored& stored) const;

  BlobStoring& blob_;
  mutable std::mutex lock_;
  mutable std::optional<Stored> stored_;
  mutable std::optional<std::string> setAsidePlace_;
};

// The sync key store of a device identity.
class IdentitySyncKeyStore final : public SyncKeyStore {
 public:
  explicit IdentitySyncKeyStore(SoftwareDeviceIdentity& identity) : identity_(identity) {}
  std::optional<SyncKey> loadSyncKey() override { return identity_.syncKey(); }
  void saveSyncKey(const SyncKey& key) override { identity_.setSyncKey(key.bytes); }
  void deleteSyncKey() override { identity_.setSyncKey(std::nullopt); }

 private:
  SoftwareDeviceIdentity& identity_;
};

}  // namespace pelorin
