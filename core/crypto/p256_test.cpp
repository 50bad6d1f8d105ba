/*
 * Tests P-256 keys at the edges of the scalar range and signatures against changed input. A known
 * scalar fixes the public key bytes exactly. Signatures differ from run to run, so they are
 * checked by shape, by verifying them, and by changing the key, message or signature one at a
 * time.
 */
#include "core/crypto/p256.h"

#include <gtest/gtest.h>

#include "core/crypto/hex.h"

namespace pelorin::p256_test {
namespace {

TEST(P256SigningKeyTest, ScalarOneGivesTheGenerator) {
  Bytes one(32, 0);
  // The scalar is big-endian, so this is the number 1, and the public key must be the generator
  // itself.
  one[31] = 1;
  const auto key = P256SigningKey::fromScalar(one);
  ASSERT_TRUE(key);
  EXPECT_EQ(hexLower(key->publicKey()),
            "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
            "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  EXPECT_EQ(key->scalar(), one);
}

TEST(P256SigningKeyTest, RefusesScalarsOutsideTheGroup) {
  // The order and the order less one sit on either side of the limit. Two digits make a byte, so
  // 62 and 66 digits give the 31- and 33-byte cases.
  const struct {
    const char* name;
    std::string hex;
    bool valid;
  } cases[] = {
      {"zero", std::string(64, '0'), false},
      {"the order", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", false},
      {"above the order", std::string(64, 'f'), false},
      {"the order less one", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",
       true},
      {"31 bytes", std::string(62, '1'), false},
      {"33 bytes", std::string(66, '1'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(P256SigningKey::fromScalar(*bytesFromHex(c.hex)).has_value(), c.valid);
  }
}

TEST(P256SigningKeyTest, SignaturesAreFreshDERAndVerifyOnlyForTheirKeyAndBytes) {
  const auto key = P256SigningKey::generate();
  const auto other = P256SigningKey::generate();
  ASSERT_EQ(key.publicKey().size(), 65u);
  EXPECT_EQ(key.publicKey()[0], 0x04);
  EXPECT_NE(key.publicKey(), other.publicKey());
  // The same key again from its scalar.
  EXPECT_EQ(P256SigningKey::fromScalar(key.scalar())->publicKey(), key.publicKey());

  const Bytes message = toBytes("POST\n/api/v1/slots\n1700000000\nabc");
  const Bytes first = key.sign(message);
  const Bytes second = key.sign(message);
  // The message and key are the same, so only a fresh nonce can make the two differ.
  EXPECT_NE(first, second);
  for (const Bytes& signature : {first, second}) {
    EXPECT_LE(signature.size(), 72u);
    EXPECT_EQ(signature[0], 0x30);  // a DER SEQUENCE
    EXPECT_TRUE(verifyP256Signature(key.publicKey(), message, signature));
  }
  Bytes changedMessage = message;
  changedMessage.back() ^= 1;
  Bytes changedSignature = first;
  // The third byte from the end lies in the value of s, so the DER structure stays whole and only
  // the number changes.
  changedSignature[changedSignature.size() - 3] ^= 1;
  Bytes badKey = key.publicKey();
  badKey[0] = 0x02;
  EXPECT_FALSE(verifyP256Signature(key.publicKey(), changedMessage, first));
  EXPECT_FALSE(verifyP256Signature(key.publicKey(), message, changedSignature));
  EXPECT_FALSE(verifyP256Signature(other.publicKey(), message, first));
  EXPECT_FALSE(verifyP256Signature(badKey, message, first));
  // The size and first byte are right here, so the refusal has to come from a later step.
  EXPECT_FALSE(verifyP256Signature(Bytes(65, 0x04), message, first));
  EXPECT_FALSE(verifyP256Signature(key.publicKey(), message, {}));
  // Begins with the SEQUENCE tag, but what follows is another 0x30 where an INTEGER should start.
  EXPECT_FALSE(verifyP256Signature(key.publicKey(), message, Bytes(72, 0x30)));
}

}  // namespace
}  // namespace pelorin::p256_test
