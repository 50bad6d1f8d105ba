/*
 * Checks the Ed25519 functions against a published vector, then against altered input. Exact
 * signature bytes can be expected because Ed25519 signing is deterministic. The second test signs
 * with a fresh random key, confirms that the untouched input verifies, and then changes one part
 * at a time.
 */
#include "core/crypto/ed25519.h"

#include <gtest/gtest.h>

#include "core/crypto/hex.h"

namespace pelorin::ed25519_test {
namespace {

// The text must be valid hex for at most N bytes: the optional is dereferenced unchecked, and the
// copy runs for the decoded length.
template <std::size_t N>
std::array<std::uint8_t, N> fixedFromHex(std::string_view text) {
  const Bytes bytes = *bytesFromHex(text);
  std::array<std::uint8_t, N> result{};
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

// The first test vector of RFC 8032 (an empty message).
constexpr std::string_view kSeedHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublicHex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignatureHex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
    "46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519Test, MatchesTheReferenceVector) {
  const auto seed = fixedFromHex<32>(kSeedHex);
  EXPECT_EQ(hexLower(Ed25519::publicKey(seed)), kPublicHex);
  EXPECT_EQ(hexLower(Ed25519::sign(seed, {})), kSignatureHex);
  EXPECT_TRUE(Ed25519::verify(*bytesFromHex(kPublicHex), {}, *bytesFromHex(kSignatureHex)));
}

TEST(Ed25519Test, VerifyRefusesAnythingChanged) {
  const auto seed = Ed25519::newPrivateKey();
  const auto publicKey = Ed25519::publicKey(seed);
  const Bytes message = toBytes(R"({"version":1})");
  const auto signature = Ed25519::sign(seed, message);
  ASSERT_TRUE(Ed25519::verify(publicKey, message, signature));

  Bytes changedMessage = message;
  // Byte 2 is the "v" of "version"; flipping its lowest bit makes it "w" and keeps the length.
  changedMessage[2] ^= 1;
  auto changedSignature = signature;
  changedSignature[10] ^= 0x80;
  auto otherKey = Ed25519::publicKey(Ed25519::newPrivateKey());
  EXPECT_FALSE(Ed25519::verify(publicKey, changedMessage, signature));
  EXPECT_FALSE(Ed25519::verify(publicKey, message, changedSignature));
  EXPECT_FALSE(Ed25519::verify(otherKey, message, signature));
  EXPECT_FALSE(Ed25519::verify(Bytes(31, 1), message, signature));
  EXPECT_FALSE(Ed25519::verify(publicKey, message, Bytes(63, 1)));
  // The right length this time, so the refusal has to come from the library and not from the
  // length check.
  EXPECT_FALSE(Ed25519::verify(publicKey, message, Bytes(64, 0xff)));
}

}  // namespace
}  // namespace pelorin::ed25519_test
