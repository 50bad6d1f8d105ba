#pragma once

#include <string>
#include <string_view>

namespace pelorin::unicode {

// Lower-case mapping of Latin, Greek, Cyrillic, Armenian and full-width
// letters; other code points stay as they are.
std::u32string lowercased(std::u32string_view text);

// White space and line breaks (the Unicode White_Space property).
bool isWhitespace(char32_t c);

// Line breaks: line feed, vertical tab, form feed, carriage return, NEL
// (U+0085), line separator (U+2028) and paragraph separator (U+2029).
bool isLineBreak(char32_t c);

// Blanks: white space other than line breaks (the tab and the Unicode space
// separators).
bool isBlank(char32_t c);

// Characters with a Unicode numeric value: the decimal digits of every
// script, superscripts, fractions, Roman numerals and circled numbers.
bool isNumeric(char32_t c);

}  // namespace pelorin::unicode
