/*
 * Fills buffers from OpenSSL's RAND_bytes and wipes them with OPENSSL_cleanse; the other overloads
 * go through the span forms.
 */
#include "core/crypto/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/crypto/crypto_error.h"

namespace pelorin {

void fillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int count, so a larger buffer is filled in pieces. If a later piece
    // fails, the earlier ones stay written.
    std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      throw CryptoError::fromLibrary("random bytes");
    }
    done += chunk;
  }
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes result(count);
  fillSecureRandom(result);
  return result;
}

void secureWipe(std::span<std::uint8_t> memory) {
  if (!memory.empty()) OPENSSL_cleanse(memory.data(), memory.size());
}

void secureWipe(std::string& text) {
  secureWipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

}  // namespace pelorin
