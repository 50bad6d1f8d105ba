/*
 * Computes SHA-256 through OpenSSL, either in pieces with SHA256Hasher or in one call with sha256.
 * A hasher is ready once constructed: update adds data, and finish returns the digest and starts
 * over, so one object can hash several messages in turn. The text overloads pass their characters
 * on as bytes.
 */
#include "core/crypto/sha256.h"

#include <openssl/evp.h>

#include "core/base/bytes.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/hex.h"

namespace pelorin {

struct SHA256Hasher::Context {
  EVP_MD_CTX* digest = nullptr;
  ~Context() { EVP_MD_CTX_free(digest); }
};

namespace {

void begin(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
    throw CryptoError::fromLibrary("SHA-256 init");
}

}  // namespace

SHA256Hasher::SHA256Hasher() : context_(std::make_unique<Context>()) {
  context_->digest = EVP_MD_CTX_new();
  if (context_->digest == nullptr) throw CryptoError::fromLibrary("SHA-256 context");
  begin(context_->digest);
}

SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::update(std::span<const std::uint8_t> data) {
  // Empty data adds nothing to the digest, and its pointer may be null.
  if (data.empty()) return;
  if (EVP_DigestUpdate(context_->digest, data.data(), data.size()) != 1) {
    throw CryptoError::fromLibrary("SHA-256 update");
  }
}

void SHA256Hasher::update(std::string_view data) {
  update(bytesOf(data));
}

SHA256Digest SHA256Hasher::finish() {
  SHA256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->digest, digest.data(), &length) != 1 ||
      length != digest.size()) {
    throw CryptoError::fromLibrary("SHA-256 final");
  }
  // A finalized context takes no more data until it is initialised again; this reuses the
  // allocation. If it throws, the digest just computed is lost.
  begin(context_->digest);
  return digest;
}

SHA256Digest sha256(std::span<const std::uint8_t> data) {
  SHA256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw CryptoError::fromLibrary("SHA-256");
  }
  return digest;
}

SHA256Digest sha256(std::string_view data) {
  return sha256(bytesOf(data));
}

std::string sha256Hex(std::string_view data) {
  return hexLower(sha256(data));
}

}  // namespace pelorin
