/*
 * Pins the identifier to one known digest and checks that keys of other lengths give none, through
 * a key class that returns whatever bytes it was built with.
 */
#include "core/site/device_identifier.h"

#include <gtest/gtest.h>

namespace pelorin::device_identifier_test {
namespace {

class FixedKey : public DeviceKey {
 public:
  explicit FixedKey(Bytes key) : key_(std::move(key)) {}
  Bytes publicKey() const override { return key_; }
  Bytes sign(std::span<const std::uint8_t>) const override { return {}; }

 private:
  Bytes key_;
};

TEST(DeviceIdentifierTest, IsTheHexDigestOfTheWholePublicKey) {
  Bytes key(65, 0);
  key[0] = 0x04;
  // SHA-256 of 0x04 followed by 64 zero bytes.
  const auto identifier = deviceIdentifier(FixedKey(key));
  ASSERT_TRUE(identifier);
  EXPECT_EQ(identifier->size(), 64u);
  EXPECT_EQ(*identifier, "59ef1a5a00f35b1a722da56ca70b52a721f33998634d4fa4259301f170f7b6bd");
  // Empty and 33-byte keys both miss the 65-byte length, so no digest is made of them.
  EXPECT_EQ(deviceIdentifier(FixedKey({})), std::nullopt);
  EXPECT_EQ(deviceIdentifier(FixedKey(Bytes(33, 2))), std::nullopt);
}

}  // namespace
}  // namespace pelorin::device_identifier_test
