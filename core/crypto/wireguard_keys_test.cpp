/*
 * Checks the random source's sizes, the clamping and freshness of generated keys, and the fit
 * between private and public keys. Key text is turned back into bytes by `decoded`, so the bit
 * checks see what a reader of the text would get. The last test asks `wg` for an independent
 * answer.
 */
#include "core/crypto/wireguard_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "core/crypto/base64.h"
#include "core/crypto/wireguard_key.h"
#include "core/json/json_text.h"
#include "testlab/lab_process.h"
#include "testlab/requirements.h"

namespace pelorin::wireguard_keys_test {
namespace {

// A wrong length or ending is recorded without stopping the test. Undecodable text gives no bytes,
// which the callers' size checks then report.
Bytes decoded(const std::string& text) {
  EXPECT_EQ(text.size(), 44u) << text;
  EXPECT_EQ(text.back(), '=') << text;
  return base64Decode(text).value_or(Bytes{});
}

TEST(RandomBytes, GivesTheCountAskedForAndFreshBytes) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(1).size(), 1u);
  const Bytes first = randomBytes(64);
  const Bytes second = randomBytes(64);
  ASSERT_EQ(first.size(), 64u);
  EXPECT_NE(first, second);
}

// A private key must pass in every round, a preshared key only needs to show each unclamped bit
// once. Random bytes miss the low bits in all 64 rounds with chance (1/8)^64, and the high bit
// with (1/2)^64.
TEST(WireGuardKeys, PrivateKeysAreClampedAndPresharedKeysAreNot) {
  // Over many draws an unclamped generator would leave some low bits set in
  // byte 0 or bit 7 set in byte 31; the preshared keys must show both.
  bool presharedLowBits = false;
  bool presharedHighBit = false;
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string privateKey = WireGuardKeys::privateKey();
    const Bytes key = decoded(privateKey);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key[0] & 7, 0);
    // One comparison covers both top bits: bit 7 clear and bit 6 set.
    EXPECT_EQ(key[31] & 0xC0, 0x40);
    const Bytes preshared = decoded(WireGuardKeys::presharedKey());
    ASSERT_EQ(preshared.size(), 32u);
    presharedLowBits = presharedLowBits || (preshared[0] & 7) != 0;
    presharedHighBit = presharedHighBit || (preshared[31] & 0x80) != 0;
    // `insert` answers false for a value already present, so a repeated private key fails here.
    EXPECT_TRUE(seen.insert(privateKey).second);
  }
  EXPECT_TRUE(presharedLowBits);
  EXPECT_TRUE(presharedHighBit);
}

TEST(WireGuardKeys, GenerateGivesTheMatchingPublicKeyAndAnotherPresharedKey) {
  const WireGuardKeySet keys = WireGuardKeys::generate();
  EXPECT_EQ(decoded(keys.privateKey).size(), 32u);
  EXPECT_EQ(decoded(keys.presharedKey).size(), 32u);
  // The right side is an optional, so an empty public key would not equal a failed derivation.
  EXPECT_EQ(keys.publicKey, WireGuardKey::publicKey(keys.privateKey));
  EXPECT_NE(keys.presharedKey, keys.privateKey);
}

TEST(WireGuardKeys, PublicKeyAgreesWithWireGuardTools) {
  PELORIN_REQUIRE_TOOL("wg");
  for (int i = 0; i < 3; ++i) {
    const WireGuardKeySet keys = WireGuardKeys::generate();
    auto theirs = testlab::shellOutput("printf '%s' '" + keys.privateKey + "' | wg pubkey");
    ASSERT_TRUE(theirs);
    std::erase(*theirs, '\n');
    EXPECT_EQ(keys.publicKey, *theirs);
  }
}

}  // namespace
}  // namespace pelorin::wireguard_keys_test
