#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/bytes.h"

namespace pelorin {

// Bytes from the crypto library's generator, fit for keys and nonces.
// Throws CryptoError when the generator fails (it never returns weak bytes).
void fillSecureRandom(std::span<std::uint8_t> out);
Bytes secureRandomBytes(std::size_t count);

// Overwrites memory that held a secret, in a way the compiler keeps.
void secureWipe(std::span<std::uint8_t> memory);
void secureWipe(std::string& text);

}  // namespace pelorin
