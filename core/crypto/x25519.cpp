/*
 * Makes clamped private keys and derives public keys through OpenSSL's raw key calls. `publicKey`
 * takes its input as given, without clamping it here.
 */
#include "core/crypto/x25519.h"

#include <openssl/evp.h>

#include <memory>

#include "core/crypto/crypto_error.h"
#include "core/crypto/secure_random.h"

namespace pelorin::X25519 {

Key newPrivateKey() {
  Key key{};
  fillSecureRandom(key);
  key[0] &= 248;
  // 127 drops bit 7 and 64 sets bit 6, so 0xFF becomes 0x7F and 0x05 becomes 0x45.
  key[31] = static_cast<std::uint8_t>((key[31] & 127) | 64);
  return key;
}

Key publicKey(std::span<const std::uint8_t, 32> privateKey) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()),
      EVP_PKEY_free);
  if (!pkey) throw CryptoError::fromLibrary("X25519 private key");
  Key result{};
  // Holds the buffer's capacity going in and the number of bytes written coming out, so it is
  // checked again after the call.
  std::size_t length = result.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), result.data(), &length) != 1 ||
      length != result.size()) {
    throw CryptoError::fromLibrary("X25519 public key");
  }
  return result;
}

}  // namespace pelorin::X25519
