#pragma once

#include <cstdint>
#include <span>

namespace pelorin {

// AES-256-GCM with a 12-byte nonce and a 16-byte tag.
namespace AES256GCM {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Encrypts `plaintext` into `ciphertext` (the same length) and writes the
// tag. Throws CryptoError when the library fails.
void seal(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
          std::span<std::uint8_t, kTagSize> tag);

// Decrypts and verifies. False when the tag does not verify (or the library
// fails): `plaintext` (the ciphertext's length) is then wiped, so nothing
// unverified is left in it.
[[nodiscard]] bool open(std::span<const std::uint8_t, kKeySize> key,
                        std::span<const std::uint8_t, kNonceSize> nonce,
                        std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
                        std::span<const std::uint8_t, kTagSize> tag,
                        std::span<std::uint8_t> plaintext);

}  // namespace AES256GCM

}  // namespace pelorin
