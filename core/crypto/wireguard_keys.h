#pragma once

#include <cstddef>
#include <string>

#include "core/base/bytes.h"

namespace pelorin {

// `count` bytes from the system's secure random source. Throws CryptoError
// when the source fails; it never hands out weak bytes.
Bytes randomBytes(std::size_t count);

// A new set of WireGuard keys, each as 44 characters of standard base64.
struct WireGuardKeySet {
  std::string privateKey;
  std::string publicKey;
  std::string presharedKey;
};

// New WireGuard keys, each as 44 characters of standard base64.
namespace WireGuardKeys {

// A clamped X25519 private key (as `wg genkey` makes one).
std::string privateKey();
// 32 random bytes, not clamped (as `wg genpsk` makes one).
std::string presharedKey();
// A private key, its public key and a preshared key of its own draw.
WireGuardKeySet generate();

}  // namespace WireGuardKeys
}  // namespace pelorin
