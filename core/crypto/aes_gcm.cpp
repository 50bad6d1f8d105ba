/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface. Both directions use a
 * fresh context and feed the additional data before the text. seal fetches the tag after the final
 * step, while open sets the expected tag before it. A cipher failure throws from seal and returns
 * false from open, but failing to create a context throws from both. Callers choose the nonce and
 * must not repeat one under the same key.
 */
#include "core/crypto/aes_gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/crypto/crypto_error.h"
#include "core/crypto/secure_random.h"

namespace pelorin::AES256GCM {

namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext newCipherContext() {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) throw CryptoError::fromLibrary("AES-GCM context");
  return context;
}

// The library takes lengths as int; longer data goes in pieces.
template <typename Step>
bool inPieces(std::span<const std::uint8_t> input, std::uint8_t* output, Step step) {
  std::size_t done = 0;
  // A piece is at most 1073741823 bytes, so 3000000000 bytes take three steps. The body runs
  // before the test, so empty input would still cause one step; callers skip empty spans
  // themselves.
  do {
    const std::size_t piece = std::min<std::size_t>(input.size() - done, INT_MAX / 2);
    int written = 0;
    // A null output marks additional data, which is authenticated but not written anywhere. GCM
    // emits as many bytes as it takes in, so `done` is the offset in both buffers and `written` is
    // not needed.
    if (step(output ? output + done : nullptr, &written, input.data() + done,
             static_cast<int>(piece)) != 1) {
      return false;
    }
    done += piece;
  } while (done < input.size());
  return true;
}

}  // namespace

void seal(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
          std::span<std::uint8_t, kTagSize> tag) {
  if (ciphertext.size() != plaintext.size()) throw CryptoError("AES-GCM: output size");
  CipherContext context = newCipherContext();
  EVP_CIPHER_CTX* c = context.get();
  const auto update = [c](std::uint8_t* out, int* written, const std::uint8_t* in, int length) {
    return EVP_EncryptUpdate(c, out, written, in, length);
  };
  int written = 0;
  // The chain stops at the first failure, and its order matters: the tag exists only after the
  // final call. That call adds no bytes in GCM, so pointing it at the end of the buffer is fine.
  if (EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && !inPieces(aad, nullptr, update)) ||
      (!plaintext.empty() && !inPieces(plaintext, ciphertext.data(), update)) ||
      EVP_EncryptFinal_ex(c, ciphertext.data() + ciphertext.size(), &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    throw CryptoError::fromLibrary("AES-GCM seal");
  }
}

bool open(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, kTagSize> tag,
          std::span<std::uint8_t> plaintext) {
  if (plaintext.size() != ciphertext.size()) return false;
  CipherContext context = newCipherContext();
  EVP_CIPHER_CTX* c = context.get();
  const auto update = [c](std::uint8_t* out, int* written, const std::uint8_t* in, int length) {
    return EVP_DecryptUpdate(c, out, written, in, length);
  };
  // The control call takes a non-const pointer, so the tag is copied into a local array.
  std::uint8_t tagCopy[kTagSize];
  std::copy(tag.begin(), tag.end(), tagCopy);
  int written = 0;
  const bool verified =
      EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      (aad.empty() || inPieces(aad, nullptr, update)) &&
      (ciphertext.empty() || inPieces(ciphertext, plaintext.data(), update)) &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tagCopy) == 1 &&
      EVP_DecryptFinal_ex(c, plaintext.data() + plaintext.size(), &written) == 1;
  // Decryption fills `plaintext` before the final call compares the tag, so a failure has to erase
  // it. Emptying the OpenSSL error queue keeps a rejected message from being reported as the cause
  // of a later failure.
  if (!verified) {
    secureWipe(plaintext);
    ERR_clear_error();
  }
  return verified;
}

}  // namespace pelorin::AES256GCM
