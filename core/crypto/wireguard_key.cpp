/*
 * Turns WireGuard key text into bytes, hex digits or a public key, and makes new private keys as
 * text. Text input goes through `decode`, so the other functions share one definition of a valid
 * key and can rely on exactly 32 bytes. Decoded bytes are wiped once used, while returned text and
 * bytes are left to the caller.
 */
#include "core/crypto/wireguard_key.h"

#include "core/base/text_trimming.h"
#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/crypto/secure_random.h"
#include "core/crypto/x25519.h"

namespace pelorin::WireGuardKey {

std::optional<Bytes> decode(std::string_view text) {
  std::string trimmed(trimText(text, Trim::whitespace));
  if (trimmed.size() != kTextLength) return std::nullopt;
  auto bytes = base64Decode(trimmed);
  secureWipe(trimmed);
  // Length alone does not settle it: 44 characters decode to 33 bytes without padding, 32 with one
  // "=" and 31 with two. A failed decode skips this branch and is returned as none.
  if (bytes && bytes->size() != kKeyLength) {
    secureWipe(*bytes);
    return std::nullopt;
  }
  return bytes;
}

bool isValid(std::string_view text) {
  auto bytes = decode(text);
  if (!bytes) return false;
  secureWipe(*bytes);
  return true;
}

std::optional<std::string> hex(std::string_view text) {
  auto bytes = decode(text);
  if (!bytes) return std::nullopt;
  std::string digits = hexLower(*bytes);
  secureWipe(*bytes);
  return digits;
}

std::string generatePrivateKey() {
  X25519::Key key = X25519::newPrivateKey();
  std::string text = base64Encode(key);
  secureWipe(key);
  return text;
}

std::optional<std::string> publicKey(std::string_view privateKey) {
  auto bytes = decode(privateKey);
  if (!bytes) return std::nullopt;
  // The fixed-size span needs 32 readable bytes, which `decode` has ensured.
  const X25519::Key result =
      X25519::publicKey(std::span<const std::uint8_t, kKeyLength>(bytes->data(), kKeyLength));
  secureWipe(*bytes);
  return base64Encode(result);
}

}  // namespace pelorin::WireGuardKey
