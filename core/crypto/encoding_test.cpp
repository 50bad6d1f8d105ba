/*
 * Pins the exact text that the base64 and hex functions write, and which texts their readers
 * refuse. Refusals matter as much as round trips here, since each reader must accept one strict
 * form.
 */
#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"

namespace pelorin::encoding_test {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // Inputs of one to six bytes meet each padding case twice: one byte over gives two "=", two
  // bytes over give one, and full groups of three give none.
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), coded);
    EXPECT_EQ(base64Decode(coded), toBytes(plain)) << coded;
  }
  // In groups of six bits these bytes are 62, 63, 62, 63, the two values on which the standard and
  // URL-safe alphabets differ.
  EXPECT_EQ(base64Encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, RefusesAnythingButPaddedStandardText) {
  for (const char* bad :
       {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Zm=v", "Z===", "Zm9-", "Zm9_", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Base64, ThirtyTwoByteKeysTakeFortyFourCharacters) {
  Bytes key(32, 0xAB);
  std::string text = base64Encode(key);
  // Ten full groups and two bytes over make 11 groups of 4 characters, 44 in all.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(base64Decode(text), key);
}

TEST(Base64, URLFormHasItsOwnAlphabetAndNoPadding) {
  EXPECT_EQ(base64URLEncode(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
  EXPECT_EQ(base64URLDecode("-_-_"), (Bytes{0xFB, 0xFF, 0xBF}));
  EXPECT_EQ(base64URLEncode(toBytes("fo")), "Zm8");
  EXPECT_EQ(base64URLDecode("Zm8"), toBytes("fo"));
  EXPECT_EQ(base64URLDecode("Zg"), toBytes("f"));
  // "Z" and "Zm8aZ" leave one character over, whose six bits cannot fill a byte.
  for (const char* bad :
       {"", "Zm8=", "Zg==", "+/+/", "Zm 8", "Zm8\n", "Z", "Zm8aZ", "Zm\xc3\xa9"}) {
    EXPECT_FALSE(base64URLDecode(bad)) << bad;
  }
}

TEST(Hex, LowerCaseOutEitherCaseIn) {
  EXPECT_EQ(hexLower(Bytes{0x00, 0x9F, 0xAB}), "009fab");
  EXPECT_EQ(bytesFromHex("009FaB"), (Bytes{0x00, 0x9F, 0xAB}));
  EXPECT_EQ(bytesFromHex(""), Bytes{});
  EXPECT_FALSE(bytesFromHex("abc"));
  EXPECT_FALSE(bytesFromHex("zz"));
}

}  // namespace
}  // namespace pelorin::encoding_test
