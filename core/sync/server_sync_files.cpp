/*
 * Treats the site's copy as one sealed document that is read, then replaced. A read that succeeds
 * records the revision it saw, and a write goes up only over a recorded revision, then records the
 * one the server returns. A read that fails drops the revision, so a device that could not see the
 * shared copy cannot replace it. Enabling sync or accepting a recovery code settles only the key,
 * so a read still has to come before the first write.
 */
#include "core/sync/server_sync_files.h"

#include "core/text/l10n.h"

namespace pelorin {

namespace {

std::string newerEnvelopeText() {
  return tr("Данные на сайте записаны более новым Пелорином: обновите приложение");
}

// Keeps the signed-out case apart from the other failures, so that a caller can react to it by
// kind and not by its text. An error that does not come from the server is reported with its own
// `what()`.
ServerSyncSetup setupFailure(const std::exception& error) {
  if (const auto* server = dynamic_cast<const SyncServerError*>(&error)) {
    if (server->kind() == SyncServerError::Kind::signedOut)
      return ServerSyncSetup{ServerSyncSetup::Kind::signedOut, std::nullopt, server->text()};
    return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt, server->message()};
  }
  return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt, error.what()};
}

}  // namespace

ServerSyncFiles::ServerSyncFiles(std::shared_ptr<SyncServerTransport> server,
                                 std::shared_ptr<SyncKeyStore> keys)
    : server_(std::move(server)), keys_(std::move(keys)) {}

std::optional<std::int64_t> ServerSyncFiles::knownRevision() const {
  std::lock_guard guard(lock_);
  return knownRevision_;
}

void ServerSyncFiles::setKnownRevision(std::optional<std::int64_t> revision) {
  std::lock_guard guard(lock_);
  knownRevision_ = revision;
}

void ServerSyncFiles::forgetRevision() {
  setKnownRevision(std::nullopt);
}

SyncFileState ServerSyncFiles::read() {
  SyncServerBlob blob;
  try {
    blob = server_->download();
  } catch (const SyncServerError& error) {
    // From here until a read succeeds, `write` finds no revision and throws a conflict.
    forgetRevision();
    using Kind = SyncServerError::Kind;
    switch (error.kind()) {
      case Kind::signedOut:
        return SyncFileState::of(SyncFileState::Kind::signedOut);
      case Kind::rejected:
      case Kind::network:
      case Kind::server:
        return SyncFileState::offline(error.text());
      default:
        return SyncFileState::offline(error.message());
    }
  } catch (const std::exception& error) {
    forgetRevision();
    return SyncFileState::offline(error.what());
  }
  if (!blob.ciphertext) {
    // An empty site has a revision too, and recording it lets the first upload through. Revision 0
    // reads as missing, while an empty copy at revision 5 reads as erased.
    setKnownRevision(blob.revision);
    return SyncFileState::of(blob.revision > 0 ? SyncFileState::Kind::erased
                                               : SyncFileState::Kind::missing);
  }
  std::optional<SyncKey> key;
  try {
    key = keys_->loadSyncKey();
  } catch (const std::exception& error) {
    forgetRevision();
    return SyncFileState::offline(error.what());
  }
  if (!key) {
    forgetRevision();
    return SyncFileState::of(SyncFileState::Kind::needsKey);
  }
  // The lock covers only the opening, because `plaintext_` is shared between reads; the download
  // has already finished outside it.
  auto opened = [&] {
    std::lock_guard guard(openLock_);
    return SyncEnvelope::open(*blob.ciphertext, *key, plaintext_);
  }();
  if (auto* document = std::get_if<SyncDocument>(&opened)) {
    // Recorded only once the document has opened: a copy that this device cannot open must not be
    // overwritten by it.
    setKnownRevision(blob.revision);
    return SyncFileState::ofDocument(std::move(*document));
  }
  forgetRevision();
  switch (std::get<SyncCryptoError>(opened)) {
    case SyncCryptoError::unsupportedVersion:
      return SyncFileState::offline(newerEnvelopeText());
    case SyncCryptoError::cannotOpen:
      return SyncFileState::of(SyncFileState::Kind::wrongKey);
    case SyncCryptoError::notSyncData:
    case SyncCryptoError::unreadableDocument:
      break;
  }
  return SyncFileState::of(SyncFileState::Kind::unreadable);
}

void ServerSyncFiles::write(const SyncDocument& document) {
  const std::optional<SyncKey> key = keys_->loadSyncKey();
  if (!key)
    throw SyncServerError(SyncServerError::Kind::rejected,
                          tr("На этом устройстве нет ключа синхронизации"));
  const std::optional<std::int64_t> revision = knownRevision();
  if (!revision) throw SyncServerError::conflict(0);
  std::int64_t written = 0;
  {
    // Held through the upload as well, since the transport is given `envelope_` itself and a
    // second write would seal into the same buffer.
    std::lock_guard guard(sealLock_);
    SyncEnvelope::sealInto(document, *key, envelope_);
    written = server_->upload(envelope_, *revision);
  }
  // Skipped when the upload throws, which leaves the earlier revision in place.
  setKnownRevision(written);
}

ServerSyncSetup ServerSyncFiles::enable() {
  try {
    // A device that already has a key is enabled without asking the server, and gets no recovery
    // code here.
    if (keys_->loadSyncKey()) return ServerSyncSetup{ServerSyncSetup::Kind::enabled, {}, {}};
  } catch (const std::exception& error) {
    return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt, error.what()};
  }
  SyncServerBlob blob;
  try {
    blob = server_->download();
  } catch (const std::exception& error) {
    return setupFailure(error);
  }
  if (blob.ciphertext) return ServerSyncSetup{ServerSyncSetup::Kind::needsRecoveryCode, {}, {}};
  const SyncKey key = SyncKey::random();
  try {
    // The key is stored before its code is made, so that no code is handed out for a key the
    // device failed to keep.
    keys_->saveSyncKey(key);
  } catch (const std::exception& error) {
    return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt, error.what()};
  }
  return ServerSyncSetup{ServerSyncSetup::Kind::enabled, SyncRecoveryCode::make(key), {}};
}

ServerSyncSetup ServerSyncFiles::acceptRecoveryCode(std::string_view code) {
  auto parsed = SyncRecoveryCode::parse(code);
  if (auto* error = std::get_if<SyncRecoveryCodeError>(&parsed)) {
    return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt,
                           syncRecoveryCodeErrorMessage(*error)};
  }
  const SyncKey key = std::get<SyncKey>(parsed);
  try {
    const SyncServerBlob blob = server_->download();
    // With data on the site the code is tried against it before the key is stored. On an empty
    // site there is nothing to try it on, and a code that parses is enough.
    if (blob.ciphertext) {
      auto opened = SyncEnvelope::open(*blob.ciphertext, key);
      if (auto* error = std::get_if<SyncCryptoError>(&opened)) {
        if (*error == SyncCryptoError::unsupportedVersion)
          return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt, newerEnvelopeText()};
        if (*error == SyncCryptoError::cannotOpen) {
          return ServerSyncSetup{ServerSyncSetup::Kind::failed, std::nullopt,
                                 tr("Код восстановления не подходит к данным на сайте")};
        }
      }
    }
    keys_->saveSyncKey(key);
  } catch (const std::exception& error) {
    return setupFailure(error);
  }
  return ServerSyncSetup{ServerSyncSetup::Kind::enabled, {}, {}};
}

void ServerSyncFiles::erase() {
  (void)server_->erase();
  // A pass that read the copy before the deletion must not upload it again:
  // its write finds no known revision and fails as a conflict, and the next
  // read finds the copy erased.
  forgetRevision();
}

// A key store that fails counts as having no key here, whereas `enable` reports the same failure
// with its text.
bool ServerSyncFiles::hasKey() {
  try {
    return keys_->loadSyncKey().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> ServerSyncFiles::recoveryCode() {
  try {
    if (auto key = keys_->loadSyncKey()) return SyncRecoveryCode::make(*key);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace pelorin
