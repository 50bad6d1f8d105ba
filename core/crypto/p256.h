#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/base/bytes.h"

namespace pelorin {

// A NIST P-256 private key that signs with ECDSA over SHA-256. Copies share
// the key; signing is safe from several threads at once.
class P256SigningKey {
 public:
  // A new key from the secure generator. Throws CryptoError when the crypto
  // library fails.
  static P256SigningKey generate();
  // The key of a raw private scalar (32 bytes, big-endian); none when the
  // bytes are not a valid scalar (wrong length, zero, or not below the
  // group order).
  static std::optional<P256SigningKey> fromScalar(std::span<const std::uint8_t> scalar);

  // The raw private scalar, 32 bytes, big-endian.
  const Bytes& scalar() const;
  // The public key in uncompressed form: 0x04, X and Y, 65 bytes.
  const Bytes& publicKey() const;
  // The ECDSA signature of the SHA-256 of the bytes, DER-encoded (a SEQUENCE
  // of the INTEGERs r and s, at most 72 bytes). A fresh nonce every time.
  // Throws CryptoError when the crypto library fails.
  Bytes sign(std::span<const std::uint8_t> bytes) const;

 private:
  struct Key;
  explicit P256SigningKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

// Whether `signature` (DER) is an ECDSA P-256 signature over the SHA-256 of
// `bytes` by the uncompressed 65-byte `publicKey`. Malformed keys and
// signatures give false.
bool verifyP256Signature(std::span<const std::uint8_t> publicKey,
                         std::span<const std::uint8_t> bytes,
                         std::span<const std::uint8_t> signature);

}  // namespace pelorin
