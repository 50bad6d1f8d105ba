#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/sync_document.h"
#include "core/sync/sync_http_transport.h"
#include "core/sync/sync_key_store.h"
#include "core/sync/sync_status.h"

namespace pelorin {

// The outcome of turning site sync on, or of accepting a recovery code.
struct ServerSyncSetup {
  enum class Kind : std::uint8_t {
    enabled,            // `recoveryCode` only when this flow made a new key
    signedOut,          // `text`
    failed,             // `text`
    needsRecoveryCode,  // the site holds data whose key lives on another device
  };
  Kind kind = Kind::failed;
  std::optional<std::string> recoveryCode;
  std::string text;

  friend bool operator==(const ServerSyncSetup&, const ServerSyncSetup&) = default;
};

// The site's sync endpoint seen as one shared file holding the sync
// document, sealed with this device's sync key. Blocking, like its
// transport; the known revision is the only shared state.
class ServerSyncFiles {
 public:
  ServerSyncFiles(std::shared_ptr<SyncServerTransport> server, std::shared_ptr<SyncKeyStore> keys);

  // The shared copy; every failure is reported inside the state.
  SyncFileState read();
  // Seals and uploads over the known revision. Throws SyncServerError (a
  // `conflict` when nothing was read before), the key store's or the
  // cipher's error.
  void write(const SyncDocument& document);

  ServerSyncSetup enable();
  ServerSyncSetup acceptRecoveryCode(std::string_view code);
  // Deletes the site copy and forgets the known revision: no write goes up
  // before a new read. Throws as the transport does.
  void erase();
  // Forgets the known revision, so that no write goes up before a new read.
  void forgetRevision();

  bool hasKey();
  std::optional<std::string> recoveryCode();

  std::optional<std::int64_t> knownRevision() const;

 private:
  void setKnownRevision(std::optional<std::int64_t> revision);

  std::shared_ptr<SyncServerTransport> server_;
  std::shared_ptr<SyncKeyStore> keys_;
  mutable std::mutex lock_;
  std::optional<std::int64_t> knownRevision_;
  // Kept from one pass to the next, so that sealing and opening the document
  // do not take new memory of its size each time; the plain text is wiped
  // after each use. A write holds its envelope until the upload ends.
  std::mutex openLock_;
  Bytes plaintext_;
  std::mutex sealLock_;
  Bytes envelope_;
};

}  // namespace pelorin
