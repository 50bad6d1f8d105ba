/*
 * Checks UTF-8 conversion in both directions, lower-casing, and the white-space and numeric tests.
 * The case-mapping rows pass through decoding and encoding too, so a fault there shows up in them
 * as well.
 */
#include "core/net/unicode_scalars.h"

#include <gtest/gtest.h>

namespace pelorin::unicode {
namespace {

TEST(UnicodeScalars, DecodeAndEncodeRoundTripValidText) {
  for (const char* text : {"", "plain", "пример.рф", "é€😀", "a\0b"}) {
    EXPECT_EQ(encodeUTF8(decodeUTF8(text)), text);
  }
  // These characters take two, three and four bytes in UTF-8.
  EXPECT_EQ(decodeUTF8("é€😀"), (std::u32string{0xE9, 0x20AC, 0x1F600}));
}

TEST(UnicodeScalars, EachInvalidByteBecomesAReplacementCharacter) {
  // Replacement is per byte, not per broken sequence: the cut E2 82 gives two U+FFFD. "\xFF" and
  // "a" are separate literals because a hex escape would take the letter as another digit.
  const struct {
    const char* name;
    std::string bytes;
    std::u32string scalars;
  } cases[] = {
      {"lone continuation", "\x80", {0xFFFD}},
      {"cut sequence", "\xE2\x82", {0xFFFD, 0xFFFD}},
      {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"overlong three bytes", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"invalid then valid",
       "\xFF"
       "a",
       {0xFFFD, 'a'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUTF8(c.bytes), c.scalars) << c.name;
  }
  // A surrogate and a value above U+10FFFF cannot be encoded, so each comes out as EF BF BD, the
  // bytes of U+FFFD.
  EXPECT_EQ(encodeUTF8(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnicodeScalars, LowerCasesTheCommonScripts) {
  // The mapping can change the length: İ becomes i plus the combining dot U+0307. The Kelvin sign,
  // E2 84 AA, becomes a plain k, and × stays though it sits among the capital letters.
  const struct {
    const char* upper;
    const char* lower;
  } cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ÀÉÎÕÜ×Þ", "àéîõü×þ"},
      {"ĀĂĄĆŁŃŽŸ", "āăąćłńžÿ"},
      {"ПРИВЕТ ЁЖ Її Ґ", "привет ёж її ґ"},
      {"ΑΒΓ ΆΈΏ", "αβγ άέώ"},
      {"ＡＢＣ", "ａｂｃ"},
      {"İ", "i\xCC\x87"},
      {"\xE2\x84\xAA", "k"},
      {"ß ı", "ß ı"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeUTF8(lowercased(decodeUTF8(c.upper))), c.lower) << c.upper;
  }
}

TEST(UnicodeScalars, WhitespaceAndNumericProperties) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2028},
                     char32_t{0x3000}}) {
    EXPECT_TRUE(isWhitespace(c)) << static_cast<int>(c);
  }
  // The zero-width space U+200B and U+FEFF lack the White_Space property.
  for (char32_t c : {U'a', U'_', char32_t{0x200B}, char32_t{0xFEFF}}) {
    EXPECT_FALSE(isWhitespace(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'0', U'9', char32_t{0x0663}, char32_t{0x0969}, char32_t{0xFF15},
                     char32_t{0xB2}, char32_t{0xBD}, char32_t{0x2163}, char32_t{0x2460}}) {
    EXPECT_TRUE(isNumeric(c)) << static_cast<int>(c);
  }
  // These sit right beside digit ranges: '/' and ':' around 0-9, U+065F before the Arabic-Indic
  // digits, U+FF1A after the full-width ones.
  for (char32_t c : {U'a', U'/', U':', char32_t{0x0660 - 1}, char32_t{0xFF1A}}) {
    EXPECT_FALSE(isNumeric(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace pelorin::unicode
