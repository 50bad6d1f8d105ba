/*
 * Checks one-shot and piecewise SHA-256 against fixed digests, then the one-shot form against the
 * `sha256sum` tool. Each fixed input passes through both forms, so trouble with joining pieces
 * shows apart from a wrong digest.
 */
#include "core/crypto/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/crypto/hex.h"

namespace pelorin::sha256_test {
namespace {

TEST(SHA256, MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256Hex(c.input), c.digest) << c.input.size();
    SHA256Hasher hasher;
    // 4099 is 64 * 64 + 3, so later pieces start off the 64-byte block boundary; the million bytes
    // take 244 pieces, the empty input none.
    for (std::size_t i = 0; i < c.input.size(); i += 4099)
      hasher.update(std::string_view(c.input).substr(i, 4099));
    EXPECT_EQ(hexLower(hasher.finish()), c.digest);
    // Nothing was added since the last finish, so this must be the digest of empty input,
    // cases[0].
    EXPECT_EQ(hexLower(hasher.finish()), cases[0].digest) << "a finished hasher starts over";
  }
}

TEST(SHA256, AgreesWithTheSystemTool) {
  std::string input = "pelorin-gateway-slot\nchecked against coreutils \xD0\x9F";
  std::string path = ::testing::TempDir() + "sha256_input";
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // tool reads them.
  std::ofstream(path, std::ios::binary) << input;
  std::FILE* pipe = ::popen(("sha256sum " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char output[65] = {};
  ASSERT_EQ(std::fread(output, 1, 64, pipe), 64u);
  ::pclose(pipe);
  std::remove(path.c_str());
  EXPECT_EQ(sha256Hex(input), std::string(output, 64));
}

}  // namespace
}  // namespace pelorin::sha256_test
