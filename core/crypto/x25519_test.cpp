/*
 * Compares derived public keys with the RFC 7748 pairs and checks the fixed bits of new private
 * keys.
 */
#include "core/crypto/x25519.h"

#include <gtest/gtest.h>

#include "core/crypto/hex.h"

namespace pelorin::x25519_test {
namespace {

// The text must be valid hex for exactly 32 bytes, since the result is dereferenced and copied
// into a fixed array without a check.
X25519::Key keyFromHex(std::string_view text) {
  const Bytes bytes = *bytesFromHex(text);
  X25519::Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The first private key is unclamped: it starts with 0x77 and ends with 0x2a, which clamping turns
// into 0x70 and 0x6a. A match therefore shows that derivation applies the clamp itself.
TEST(X25519, PublicKeysOfTheRFC7748Vectors) {
  // RFC 7748, section 6.1: Alice's and Bob's key pairs.
  EXPECT_EQ(hexLower(X25519::publicKey(
                keyFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexLower(X25519::publicKey(
                keyFromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"))),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

TEST(X25519, NewPrivateKeysAreClampedAndDiffer) {
  const X25519::Key first = X25519::newPrivateKey();
  const X25519::Key second = X25519::newPrivateKey();
  EXPECT_NE(first, second);
  for (const X25519::Key& key : {first, second}) {
    EXPECT_EQ(key[0] & 7, 0);
    EXPECT_EQ(key[31] & 128, 0);
    EXPECT_EQ(key[31] & 64, 64);
  }
}

}  // namespace
}  // namespace pelorin::x25519_test
