#pragma once

#include <atomic>
#include <span>

#include "core/crypto/p256.h"
#include "core/http/device_key.h"

namespace pelorin::testlab {

// A P-256 device key of the test's own, counting its signatures.
class TestDeviceKey : public DeviceKey {
 public:
  Bytes publicKey() const override { return key_.publicKey(); }
  Bytes sign(std::span<const std::uint8_t> bytes) const override {
    ++signatures;
    return key_.sign(bytes);
  }

  mutable std::atomic<int> signatures{0};

 private:
  const P256SigningKey key_ = P256SigningKey::generate();
};

}  // namespace pelorin::testlab
