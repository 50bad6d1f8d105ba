#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/base/bytes.h"

namespace pelorin::Ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using PrivateKey = std::array<std::uint8_t, 32>;  // the seed
using Signature = std::array<std::uint8_t, 64>;

// Whether `signature` is a valid Ed25519 signature of `message` by
// `publicKey`. Any malformed input gives false.
bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

// Signing and key making, for the tools and tests that make signed
// documents. Throw CryptoError when the crypto library fails.
PrivateKey newPrivateKey();
PublicKey publicKey(const PrivateKey& privateKey);
Signature sign(const PrivateKey& privateKey, std::span<const std::uint8_t> message);

}  // namespace pelorin::Ed25519
