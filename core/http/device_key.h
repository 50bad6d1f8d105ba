#pragma once

#include <span>

#include "core/base/bytes.h"

namespace pelorin {

// The device's signing key for requests to the maker's site: ECDSA P-256
// over SHA-256 of the given bytes, DER-encoded. Implementations are safe to
// call from several threads at once.
class DeviceKey {
 public:
  virtual ~DeviceKey() = default;

  // The public half (65 bytes, uncompressed); empty when the key cannot be read.
  virtual Bytes publicKey() const = 0;
  // The signature of the bytes. Throws an exception whose what() is a text
  // for the user when the key cannot sign.
  virtual Bytes sign(std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace pelorin
