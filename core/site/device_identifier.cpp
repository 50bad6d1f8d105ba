/*
 * Hashes the device's public key into a 64-character name, or gives none for a key of another
 * length.
 */
#include "core/site/device_identifier.h"

#include "core/crypto/hex.h"
#include "core/crypto/sha256.h"

namespace pelorin {

std::optional<std::string> deviceIdentifier(const DeviceKey& key) {
  const Bytes publicKey = key.publicKey();
  if (publicKey.size() != 65) return std::nullopt;
  return hexLower(sha256(publicKey));
}

}  // namespace pelorin
