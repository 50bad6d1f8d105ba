/*
 * Draws random bytes and encodes them as WireGuard private and preshared keys. `generate` derives
 * the public key from the finished private text, then makes a separate draw for the preshared key.
 * The raw bytes are wiped after encoding; the returned strings are not.
 */
#include "core/crypto/wireguard_keys.h"

#include "core/crypto/base64.h"
#include "core/crypto/secure_random.h"
#include "core/crypto/wireguard_key.h"

namespace pelorin {

Bytes randomBytes(std::size_t count) {
  return secureRandomBytes(count);
}

namespace WireGuardKeys {

std::string privateKey() {
  Bytes bytes = randomBytes(WireGuardKey::kKeyLength);
  bytes.front() &= 0xF8;
  // Clears bit 7 and sets bit 6: 0xFF becomes 0x7F, and 0x00 becomes 0x40. The line above clears
  // the three lowest bits of byte 0.
  bytes.back() = static_cast<std::uint8_t>((bytes.back() & 0x3F) | 0x40);
  std::string text = base64Encode(bytes);
  secureWipe(bytes);
  return text;
}

std::string presharedKey() {
  Bytes bytes = randomBytes(WireGuardKey::kKeyLength);
  std::string text = base64Encode(bytes);
  secureWipe(bytes);
  return text;
}

WireGuardKeySet generate() {
  WireGuardKeySet keys;
  keys.privateKey = privateKey();
  keys.publicKey = WireGuardKey::publicKey(keys.privateKey).value_or("");
  keys.presharedKey = presharedKey();
  return keys;
}

}  // namespace WireGuardKeys
}  // namespace pelorin
