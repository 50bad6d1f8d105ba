#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pelorin {

// Curve25519 Diffie-Hellman keys (RFC 7748), as WireGuard uses them.
namespace X25519 {

using Key = std::array<std::uint8_t, 32>;

// A new private key from the secure generator, clamped the way WireGuard
// clamps it. Throws CryptoError when the generator fails.
Key newPrivateKey();

// The public key of a private key. Throws CryptoError when the crypto
// library fails.
Key publicKey(std::span<const std::uint8_t, 32> privateKey);

}  // namespace X25519
}  // namespace pelorin
