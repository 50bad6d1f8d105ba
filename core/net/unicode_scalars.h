#pragma once

#include <string>
#include <string_view>

namespace pelorin::unicode {

// The code points of UTF-8 text; each invalid byte becomes U+FFFD.
std::u32string decodeUTF8(std::string_view text);
std::string encodeUTF8(std::u32string_view text);

// Lower-case mapping of Latin, Greek, Cyrillic, Armenian and full-width
// letters; other code points stay as they are.
std::u32string lowercased(std::u32string_view text);

// White space and line breaks (the Unicode White_Space property).
bool isWhitespace(char32_t c);

// Characters with a Unicode numeric value: the decimal digits of every
// script, superscripts, fractions, Roman numerals and circled numbers.
bool isNumeric(char32_t c);

}  // namespace pelorin::unicode
