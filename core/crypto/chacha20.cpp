/*
 * Wraps one OpenSSL cipher context as a key stream that can be restarted. begin sets key and IV,
 * then apply encrypts in place, and the position in the stream lives inside the OpenSSL context
 * between calls. Call begin before the first apply.
 */
#include "core/crypto/chacha20.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "core/crypto/crypto_error.h"

namespace pelorin {

struct ChaCha20Stream::Context {
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* state = nullptr;
  // The key `state` holds, once it holds one: a stream started again with
  // the same key is given only its new nonce.
  std::optional<Key> key;
  ~Context() {
    if (key) OPENSSL_cleanse(key->data(), key->size());
    EVP_CIPHER_CTX_free(state);
    EVP_CIPHER_free(cipher);
  }
};

ChaCha20Stream::ChaCha20Stream() : context_(std::make_unique<Context>()) {
  context_->cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  context_->state = EVP_CIPHER_CTX_new();
  if (context_->cipher == nullptr || context_->state == nullptr)
    throw CryptoError::fromLibrary("ChaCha20");
  // Binds the cipher with no key or IV yet, so that begin can pass a null cipher and keep this
  // one.
  if (EVP_EncryptInit_ex2(context_->state, context_->cipher, nullptr, nullptr, nullptr) != 1) {
    throw CryptoError::fromLibrary("ChaCha20 init");
  }
}

ChaCha20Stream::~ChaCha20Stream() = default;

void ChaCha20Stream::begin(const Key& key, Nonce nonce) {
  // The library's 16-byte IV: the 32-bit little-endian block counter, then
  // the 96-bit nonce.
  std::array<std::uint8_t, 16> iv{};
  // Bytes 0 to 3 stay zero, which is block counter 0; the nonce fills bytes 4 to 15.
  std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
  const bool keyed = context_->key == key;
  if (EVP_EncryptInit_ex2(context_->state, nullptr, keyed ? nullptr : key.data(), iv.data(),
                          nullptr) != 1) {
    // After a failed init the context may not hold this key, so the next begin must pass one in
    // full.
    context_->key.reset();
    throw CryptoError::fromLibrary("ChaCha20 key");
  }
  if (!keyed) context_->key = key;
}

void ChaCha20Stream::apply(std::span<std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // The library takes an int length, so longer data goes through in pieces of at most INT_MAX /
    // 2 bytes.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX / 2));
    int written = 0;
    if (EVP_EncryptUpdate(context_->state, data.data() + done, &written, data.data() + done,
                          chunk) != 1 ||
        written != chunk) {
      throw CryptoError::fromLibrary("ChaCha20");
    }
    done += static_cast<std::size_t>(chunk);
  }
}

ChaCha20Stream& ChaCha20Stream::forThisThread() {
  thread_local ChaCha20Stream stream;
  return stream;
}

}  // namespace pelorin
