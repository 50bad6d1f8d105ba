/*
 * Keeps one decoded copy of the device record in memory and loads it on the first operation that
 * needs it. Signing, the public key and both sync key operations go through loadStored, which
 * reads the blob, or makes and writes a new key when there is no usable record. Changes are
 * written to the blob before the copy in memory is replaced, so a failed write leaves both sides
 * as they were known. The public methods take the lock, and the private helpers rely on it being
 * held.
 */
#include "core/site/software_device_identity.h"

#include <stdexcept>

#include "core/crypto/base64.h"
#include "core/json/json_errors.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The key and sync key of a record's bytes; none when they do not decode.
std::optional<std::pair<P256SigningKey, std::optional<Bytes>>> decodeDeviceRecord(
    const Bytes& bytes) {
  JSONValue document;
  try {
    document = parseJSON(toString(bytes));
  } catch (const JSONSyntaxError&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  const auto keyMember = document.find("key");
  if (keyMember == document.end() || !keyMember->is_string()) return std::nullopt;
  const auto scalar = base64Decode(keyMember->get_ref<const std::string&>());
  if (!scalar) return std::nullopt;
  auto key = P256SigningKey::fromScalar(*scalar);
  if (!key) return std::nullopt;
  std::optional<Bytes> syncKey;
  if (const auto syncMember = document.find("syncKey"); syncMember != document.end()) {
    // A sync key of the wrong type or with bad Base64 makes the whole record undecodable, even
    // when the device key is good. Its length is not checked here.
    if (!syncMember->is_string()) return std::nullopt;
    syncKey = base64Decode(syncMember->get_ref<const std::string&>());
    if (!syncKey) return std::nullopt;
  }
  return std::pair{std::move(*key), std::move(syncKey)};
}

}  // namespace

const SoftwareDeviceIdentity::Stored& SoftwareDeviceIdentity::loadStored() const {
  if (stored_) return *stored_;
  // An exception from the read passes straight through, so a record that is merely unreadable for
  // now is neither set aside nor replaced by a new key.
  const std::optional<Bytes> bytes = blob_.read();
  if (bytes) {
    if (auto decoded = decodeDeviceRecord(*bytes)) {
      stored_ = Stored{std::move(decoded->first), std::move(decoded->second)};
      return *stored_;
    }
    // Throws when the record cannot be moved away: then it stays untouched.
    setAsidePlace_ = blob_.setAside();
  }
  Stored fresh{P256SigningKey::generate(), std::nullopt};
  // Written before it is cached: if the write throws, stored_ stays empty and the next call starts
  // again from the read, so no key is used that was not stored.
  writeStored(fresh);
  stored_ = std::move(fresh);
  return *stored_;
}

void SoftwareDeviceIdentity::writeStored(const Stored& stored) const {
  JSONValue document = JSONValue::object();
  document["key"] = base64Encode(stored.key.scalar());
  if (stored.syncKey) document["syncKey"] = base64Encode(*stored.syncKey);
  const std::string text = writeCompactJSON(document);
  blob_.write(bytesOf(text));
}

Bytes SoftwareDeviceIdentity::publicKey() const {
  std::lock_guard guard(lock_);
  try {
    return loadStored().key.publicKey();
  } catch (const std::exception&) {
    // Callers see an empty key in place of the exception, whereas sign and syncKey let it through.
    return {};
  }
}

Bytes SoftwareDeviceIdentity::sign(std::span<const std::uint8_t> bytes) const {
  std::lock_guard guard(lock_);
  return loadStored().key.sign(bytes);
}

std::optional<SyncKey> SoftwareDeviceIdentity::syncKey() {
  std::lock_guard guard(lock_);
  const Stored& stored = loadStored();
  if (!stored.syncKey) return std::nullopt;
  return SyncKey::fromBytes(*stored.syncKey);
}

void SoftwareDeviceIdentity::setSyncKey(std::optional<std::span<const std::uint8_t>> key) {
  // Checked before the record is loaded, so a refused key neither reads the blob nor causes a
  // device key to be made.
  if (key && key->size() != SyncKey::kSize) {
    throw std::invalid_argument(tr("Ключ синхронизации должен быть длиной 32 байта"));
  }
  std::lock_guard guard(lock_);
  // The edit is made on a copy, so stored_ still matches the blob if the write fails.
  Stored changed = loadStored();
  if (key) {
    changed.syncKey = Bytes(key->begin(), key->end());
  } else {
    changed.syncKey.reset();
  }
  writeStored(changed);
  stored_ = std::move(changed);
}

std::optional<std::string> SoftwareDeviceIdentity::takeSetAsideRecord() {
  std::lock_guard guard(lock_);
  return std::exchange(setAsidePlace_, std::nullopt);
}

}  // namespace pelorin
