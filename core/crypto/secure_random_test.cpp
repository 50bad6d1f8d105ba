/*
 * Checks the length and variety of random bytes, and that wiping leaves zeros.
 */
#include "core/crypto/secure_random.h"

#include <gtest/gtest.h>

#include <set>

namespace pelorin::secure_random_test {
namespace {

TEST(SecureRandom, GivesDistinctBytesOfTheAskedLength) {
  std::set<Bytes> seen;
  for (int i = 0; i < 50; ++i) {
    Bytes bytes = secureRandomBytes(32);
    EXPECT_EQ(bytes.size(), 32u);
    seen.insert(bytes);
  }
  // A chance repeat among fifty 32-byte values is out of practical reach.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(secureRandomBytes(0).empty());
}

TEST(SecureRandom, WipeClearsMemory) {
  Bytes secret = secureRandomBytes(64);
  // Ensures a non-zero byte, so the wipe has something to clear.
  secret[0] = 1;
  secureWipe(secret);
  EXPECT_EQ(secret, Bytes(64, 0));
}

}  // namespace
}  // namespace pelorin::secure_random_test
