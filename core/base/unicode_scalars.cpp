/*
 * Lower-cases code points and sorts them into white space, line breaks, blanks and numeric
 * characters. The answers come from fixed ranges and small tables, not from the locale, so they
 * are the same on every machine. Lower-casing looks at one code point at a time and never at its
 * neighbours.
 */
#include "core/base/unicode_scalars.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pelorin::unicode {

namespace {

// Upper-case letters at even code points followed by their lower case.
constexpr std::array<std::pair<char32_t, char32_t>, 8> kEvenUpperRanges = {{
    {0x0100, 0x012F},
    {0x0132, 0x0137},
    {0x014A, 0x0177},
    {0x0460, 0x0481},
    {0x048A, 0x04BF},
    {0x04D0, 0x052F},
    {0x1E00, 0x1E95},
    {0x1EA0, 0x1EFF},
}};
// The same with upper case at odd code points.
constexpr std::array<std::pair<char32_t, char32_t>, 3> kOddUpperRanges = {{
    {0x0139, 0x0148},
    {0x0179, 0x017E},
    {0x04C1, 0x04CE},
}};

// Runs of ten decimal digits, by their zero.
constexpr std::array<char32_t, 40> kDigitZeros = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,  0x0B66,  0x0BE6,
    0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040,  0x1090,  0x17E0,
    0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40,  0x1C50,  0xA620,
    0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x11066, 0x1D7CE};

// Other numeric characters, as inclusive ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 26> kOtherNumeric = {{
    {0x00B2, 0x00B3},   {0x00B9, 0x00B9}, {0x00BC, 0x00BE}, {0x09F4, 0x09F9}, {0x0BF0, 0x0BF2},
    {0x0F2A, 0x0F33},   {0x1369, 0x137C}, {0x16EE, 0x16F0}, {0x17F0, 0x17F9}, {0x2070, 0x2070},
    {0x2074, 0x2079},   {0x2080, 0x2089}, {0x2150, 0x2182}, {0x2185, 0x2189}, {0x2460, 0x249B},
    {0x24EA, 0x24FF},   {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3007, 0x3007}, {0x3021, 0x3029},
    {0x3038, 0x303A},   {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3280, 0x3289},
    {0x1D7CE, 0x1D7FF},
}};

bool within(char32_t c, std::pair<char32_t, char32_t> range) {
  return c >= range.first && c <= range.second;
}

// Tries ASCII first, then the ranges where upper and lower case alternate, then blocks where the
// two lie a fixed distance apart. A code point that matches nothing is returned as it is.
char32_t lowerScalar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  // U+00D7 is the multiplication sign, which sits among the letters and has no lower case.
  if ((c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)) return c + 32;
  // Its lower case lies back in Latin-1, so it is left out of the alternating ranges around it.
  if (c == 0x0178) return 0x00FF;
  for (const auto& range : kEvenUpperRanges) {
    // Parity tells the case: U+0100 becomes U+0101, while U+0101 is already lower and stays.
    if (within(c, range)) return (c % 2 == 0) ? c + 1 : c;
  }
  for (const auto& range : kOddUpperRanges) {
    if (within(c, range)) return (c % 2 == 1) ? c + 1 : c;
  }
  if (c == 0x0386) return 0x03AC;
  // U+0388 + 37 is U+03AD. The accented Greek capitals lie at uneven distances from their small
  // letters, so they are mapped in groups.
  if (c >= 0x0388 && c <= 0x038A) return c + 37;
  if (c == 0x038C) return 0x03CC;
  if (c == 0x038E || c == 0x038F) return c + 63;
  // U+03A2 is unassigned and skipped. Capital sigma always becomes U+03C3, even at the end of a
  // word.
  if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB)) return c + 32;
  // U+0401 + 80 is U+0451; the basic Cyrillic letters below are only 32 apart.
  if (c >= 0x0400 && c <= 0x040F) return c + 80;
  if (c >= 0x0410 && c <= 0x042F) return c + 32;
  // The capital stands just before a range with odd capitals, but its small letter stands just
  // after that range.
  if (c == 0x04C0) return 0x04CF;
  if (c >= 0x0531 && c <= 0x0556) return c + 48;
  if (c == 0x2126) return 0x03C9;  // OHM SIGN
  if (c == 0x212A) return 'k';     // KELVIN SIGN
  if (c == 0x212B) return 0x00E5;  // ANGSTROM SIGN
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

std::u32string lowercased(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // The one case that gives two code points, so it is handled here and the result can be longer
    // than the input.
    if (c == 0x0130) {  // İ lower-cases to i with a combining dot above
      out += U'i';
      out += char32_t{0x0307};
    } else {
      out += lowerScalar(c);
    }
  }
  return out;
}

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(char32_t c) {
  return isWhitespace(c) && !isLineBreak(c);
}

bool isNumeric(char32_t c) {
  // Each table entry stands for ten digits: U+0663 is found from the zero U+0660.
  const bool digit = std::any_of(kDigitZeros.begin(), kDigitZeros.end(),
                                 [c](char32_t zero) { return c >= zero && c <= zero + 9; });
  if (digit) return true;
  return std::any_of(kOtherNumeric.begin(), kOtherNumeric.end(),
                     [c](const auto& range) { return within(c, range); });
}

}  // namespace pelorin::unicode
