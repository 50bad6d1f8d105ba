/*
 * Builds an exception text from the operation and OpenSSL's error queue, oldest first, as in
 * "operation: first; second"; an empty queue leaves the operation alone.
 */
#include "core/crypto/crypto_error.h"

#include <openssl/err.h>

namespace pelorin {

CryptoError CryptoError::fromLibrary(const std::string& operation) {
  std::string text = operation;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += text == operation ? ": " : "; ";
    text += buffer;
  }
  return CryptoError(text);
}

}  // namespace pelorin
