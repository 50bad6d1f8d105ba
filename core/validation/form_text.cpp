#include "core/validation/form_text.h"

#include <cstddef>

#include "core/net/unicode_scalars.h"

namespace pelorin {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The scalar that starts at `pos`, moving `pos` past it. A byte that does not
// start a well-formed sequence reads as U+FFFD and is passed over alone.
char32_t nextScalar(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return value;
}

bool isListSeparator(char32_t c) { return c == U',' || c == U';' || unicode::isWhitespace(c); }

}  // namespace

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(char32_t c) { return unicode::isWhitespace(c) && !isLineBreak(c); }

std::string_view blankTrimmedView(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!isBlank(nextScalar(text, pos))) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string blankTrimmed(std::string_view text) { return std::string(blankTrimmedView(text)); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t lineStart = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = nextScalar(text, pos);
    if (!isLineBreak(c)) continue;
    lines.push_back(text.substr(lineStart, start - lineStart));
    if (c == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
    lineStart = pos;
  }
  lines.push_back(text.substr(lineStart));
  return lines;
}

std::vector<std::string> listItems(std::string_view text) {
  std::vector<std::string> items;
  std::size_t itemStart = 0;
  std::size_t pos = 0;
  const auto finish = [&](std::size_t itemEnd) {
    if (itemEnd > itemStart) items.emplace_back(text.substr(itemStart, itemEnd - itemStart));
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!isListSeparator(nextScalar(text, pos))) continue;
    finish(start);
    itemStart = pos;
  }
  finish(text.size());
  return items;
}

}  // namespace pelorin
