#pragma once

#include <cstddef>
#include <string>

#include "core/base/bytes.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// `count` bytes from the system's secure random source. Throws CryptoError
// when the source fails; it never hands out weak bytes.
Bytes randomBytes(std::size_t count);

// A new set of WireGuard keys, as the interface shows them.
struct GeneratedKeysReply {
  std::string privateKey;
  std::string publicKey;
  std::string presharedKey;

  JSONValue toJSON(JSONDates dates) const;
  static GeneratedKeysReply fromJSON(const JSONReader& reader);
  friend bool operator==(const GeneratedKeysReply&, const GeneratedKeysReply&) = default;
};

// New WireGuard keys, each as 44 characters of standard base64.
namespace WireGuardKeys {

// A clamped X25519 private key (as `wg genkey` makes one).
std::string privateKey();
// 32 random bytes, not clamped (as `wg genpsk` makes one).
std::string presharedKey();
// A private key, its public key and a preshared key of its own draw.
GeneratedKeysReply generate();

}  // namespace WireGuardKeys
}  // namespace pelorin
