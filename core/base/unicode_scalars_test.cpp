/*
 * Checks lower-casing on whole strings and the character properties on single code points. The
 * lower-casing cases pass through UTF-8 decoding and encoding, so they rely on those as well.
 */
#include "core/base/unicode_scalars.h"

#include <gtest/gtest.h>

#include "core/base/utf8.h"

namespace pelorin::unicode::unicode_scalars_test {
namespace {

TEST(UnicodeScalars, LowerCasesTheCommonScripts) {
  // The rows also cover characters that must stay as they are, such as the multiplication sign and
  // letters already in lower case.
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
    EXPECT_EQ(encodeUTF8(lowercased(decodeUTF8(c.upper, BadBytes::eachByte))), c.lower) << c.upper;
  }
}

TEST(UnicodeScalars, WhitespaceAndNumericProperties) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2028},
                     char32_t{0x3000}}) {
    EXPECT_TRUE(isWhitespace(c)) << static_cast<int>(c);
  }
  // The zero-width space and the byte order mark look blank but lack the White_Space property.
  for (char32_t c : {U'a', U'_', char32_t{0x200B}, char32_t{0xFEFF}}) {
    EXPECT_FALSE(isWhitespace(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'0', U'9', char32_t{0x0663}, char32_t{0x0969}, char32_t{0xFF15},
                     char32_t{0xB2}, char32_t{0xBD}, char32_t{0x2163}, char32_t{0x2460}}) {
    EXPECT_TRUE(isNumeric(c)) << static_cast<int>(c);
  }
  // Mostly direct neighbours of digit runs: '/' and ':' enclose 0 to 9, and U+FF1A follows the
  // full-width 9.
  for (char32_t c : {U'a', U'/', U':', char32_t{0x0660 - 1}, char32_t{0xFF1A}}) {
    EXPECT_FALSE(isNumeric(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace pelorin::unicode::unicode_scalars_test
