/*
 * Checks the key text functions against recorded keys, against `base64` with `od`, and against the
 * `wg` tool, then feeds in malformed text. The recorded file supplies both the expected values and
 * the valid key from which most bad inputs are cut. Tool output passes through `withoutWhiteSpace`
 * before it is compared.
 */
#include "core/crypto/wireguard_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "testlab/lab_process.h"
#include "testlab/requirements.h"

namespace pelorin::wireguard_key_test {
namespace {

// Keys made with `wg genkey`, their `wg pubkey`, and `base64 -d | od -An -tx1`
// of the private key with the spaces removed.
struct RecordedKey {
  std::string privateKey;
  std::string publicKey;
  std::string hex;
};

// Reads white-space-separated triples; an incomplete last one is dropped. The path is relative to
// the working directory, and a file that cannot be opened gives an empty list.
std::vector<RecordedKey> recordedKeys() {
  std::ifstream file("testdata/wireguard_keys.txt");
  std::vector<RecordedKey> keys;
  RecordedKey key;
  while (file >> key.privateKey >> key.publicKey >> key.hex) keys.push_back(key);
  return keys;
}

using testlab::shellOutput;

std::string withoutWhiteSpace(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
  return text;
}

TEST(WireGuardKey, HexMatchesTheRecordedKeys) {
  const auto keys = recordedKeys();
  // Without this count, a missing file would leave the loop with nothing to check.
  ASSERT_EQ(keys.size(), 3u);
  for (const RecordedKey& key : keys) {
    EXPECT_EQ(WireGuardKey::hex(key.privateKey), key.hex);
    EXPECT_EQ(WireGuardKey::publicKey(key.privateKey), key.publicKey);
  }
}

TEST(WireGuardKey, HexMatchesBase64AndOdOnThisMachine) {
  PELORIN_REQUIRE_TOOL("od");
  PELORIN_REQUIRE_TOOL("base64");
  for (const RecordedKey& key : recordedKeys()) {
    // `hex` only decodes, so a public key serves as well as a private one. `od` puts spaces
    // between bytes and breaks the line after 16, hence the stripping below.
    const auto od = shellOutput("printf '%s' '" + key.publicKey + "' | base64 -d | od -An -tx1");
    ASSERT_TRUE(od);
    EXPECT_EQ(WireGuardKey::hex(key.publicKey), withoutWhiteSpace(*od));
  }
}

TEST(WireGuardKey, NewKeysAgreeWithWireGuardTools) {
  PELORIN_REQUIRE_TOOL("wg");
  // Our private keys go to `wg pubkey` first; after the loop a key from `wg genkey` takes the
  // opposite way.
  for (int i = 0; i < 3; ++i) {
    const std::string ours = WireGuardKey::generatePrivateKey();
    ASSERT_TRUE(WireGuardKey::isValid(ours));
    const auto theirs = shellOutput("printf '%s' '" + ours + "' | wg pubkey");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(WireGuardKey::publicKey(ours), withoutWhiteSpace(*theirs));
  }
  const auto made = shellOutput("wg genkey 2>/dev/null");
  ASSERT_TRUE(made);
  const auto pub = shellOutput("printf '%s' '" + withoutWhiteSpace(*made) + "' | wg pubkey");
  ASSERT_TRUE(pub);
  // The key still carries the tool's line break here, so this also covers the trimming in
  // `decode`.
  EXPECT_EQ(WireGuardKey::publicKey(*made), withoutWhiteSpace(*pub));
}

TEST(WireGuardKey, DecodeAcceptsOnlyWholeKeys) {
  const std::string key = recordedKeys().at(0).privateKey;
  EXPECT_EQ(WireGuardKey::decode("  " + key + "\n")->size(), 32u);
  EXPECT_EQ(WireGuardKey::hex(" " + key + " ")->size(), 64u);
  // The inner space and the "-" keep the length at 44, so these two must be refused by the base64
  // decoder; the 33-byte and 31-byte texts must be refused by the check on the decoded size.
  const std::vector<std::string> bad{
      key.substr(0, 43),                         // 43 characters
      key + "A",                                 // 45 characters
      key.substr(0, 20) + " " + key.substr(21),  // an inner space
      std::string(44, 'A'),                      // 33 bytes, no padding
      std::string(40, 'A') + "AA==",             // 31 bytes
      key.substr(0, 43) + "-",                   // outside the alphabet
      "",
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(WireGuardKey::decode(text)) << text;
    EXPECT_FALSE(WireGuardKey::hex(text)) << text;
    EXPECT_FALSE(WireGuardKey::publicKey(text)) << text;
  }
}

}  // namespace
}  // namespace pelorin::wireguard_key_test
