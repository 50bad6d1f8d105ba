/*
 * Tells whether a text holds control or format characters. ASCII text is tested byte by byte,
 * other text is decoded to scalars first, and both ways end in the same test of one character.
 * That test compares with the control ranges and then searches the sorted table of format ranges.
 */
#include "core/validation/control_characters.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/utf8.h"

namespace pelorin {

namespace {

// The format characters (Cf) of Unicode 15, as closed ranges in order.
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormatRanges{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

// Finds the first range that begins above c; only the one before it can hold c. For 0x200C that is
// 0x200B to 0x200F, and 0x200C is within its end. The table must stay sorted and free of overlaps
// for this to work.
bool isFormatCharacter(char32_t c) {
  const auto after =
      std::upper_bound(kFormatRanges.begin(), kFormatRanges.end(), c,
                       [](char32_t value, const auto& range) { return value < range.first; });
  // No range before means that c lies below the first one, and std::prev would step out of the
  // table.
  return after != kFormatRanges.begin() && c <= std::prev(after)->second;
}

}  // namespace

bool isControlOrFormatCharacter(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return isFormatCharacter(c);
}

namespace ConfigurationValidator {

bool containsControlCharacters(std::string_view text) {
  // The cast is needed where char is signed: bytes from 0x80 up would be negative there and pass
  // as ASCII.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // An ASCII byte is its own scalar, so this way needs no decoded copy.
    return std::any_of(text.begin(), text.end(), [](char c) {
      return isControlOrFormatCharacter(static_cast<unsigned char>(c));
    });
  }
  const std::u32string scalars = decodeUTF8(text, BadBytes::eachByte);
  return std::any_of(scalars.begin(), scalars.end(), isControlOrFormatCharacter);
}

}  // namespace ConfigurationValidator
}  // namespace pelorin
