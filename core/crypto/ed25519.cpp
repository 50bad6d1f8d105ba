/*
 * Signs and verifies through OpenSSL's one-shot EVP calls, with keys passed as raw bytes. Each
 * call builds its own key object and digest context, held by owning pointers that free them on
 * return or throw, so calls share no key state. Signing and deriving the public key throw on a
 * library failure, while verify turns it into false.
 */
#include "core/crypto/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "core/crypto/crypto_error.h"
#include "core/crypto/secure_random.h"

namespace pelorin::Ed25519 {

namespace {

struct Ed25519KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Ed25519DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Ed25519Key = std::unique_ptr<EVP_PKEY, Ed25519KeyFree>;
using Ed25519Digest = std::unique_ptr<EVP_MD_CTX, Ed25519DigestFree>;

Ed25519Key ed25519PrivateKey(const PrivateKey& privateKey) {
  Ed25519Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(),
                                              privateKey.size()));
  if (!key) throw CryptoError::fromLibrary("Ed25519 private key");
  return key;
}

}  // namespace

bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  // With the lengths checked first, only a 32-byte key and a 64-byte signature reach the library.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  Ed25519Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  Ed25519Digest context(EVP_MD_CTX_new());
  // The chain stops at the first failure, so a null key or context is never used. The digest type
  // is null because Ed25519 does its own hashing.
  bool valid = key && context &&
               EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                message.size()) == 1;
  // Left in place, they would turn up in the text of the next CryptoError made on this thread.
  ERR_clear_error();  // a refused signature leaves errors queued
  return valid;
}

PrivateKey newPrivateKey() {
  PrivateKey key{};
  fillSecureRandom(key);
  return key;
}

PublicKey publicKey(const PrivateKey& privateKey) {
  const Ed25519Key key = ed25519PrivateKey(privateKey);
  PublicKey result{};
  std::size_t length = result.size();
  // length goes in as the room in the buffer and comes back as the bytes written.
  if (EVP_PKEY_get_raw_public_key(key.get(), result.data(), &length) != 1 ||
      length != result.size()) {
    throw CryptoError::fromLibrary("Ed25519 public key");
  }
  return result;
}

Signature sign(const PrivateKey& privateKey, std::span<const std::uint8_t> message) {
  const Ed25519Key key = ed25519PrivateKey(privateKey);
  Ed25519Digest context(EVP_MD_CTX_new());
  Signature result{};
  std::size_t length = result.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), result.data(), &length, message.data(), message.size()) != 1 ||
      length != result.size()) {
    throw CryptoError::fromLibrary("Ed25519 signature");
  }
  return result;
}

}  // namespace pelorin::Ed25519
