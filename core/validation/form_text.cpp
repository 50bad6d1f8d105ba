/*
 * Cuts form text into lines or list entries in one forward pass, decoding a scalar at a time so
 * that a multi-byte separator is recognized whole. Both functions remember where the current piece
 * began and cut it at the start of the separator. The lines are views into the caller's text and
 * must not outlive it, whereas the list entries are copies.
 */
#include "core/validation/form_text.h"

#include <cstddef>

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"

namespace pelorin {

namespace {

// The scalar that starts at `pos`, moving `pos` past it; ill-formed bytes
// read as U+FFFD, which separates nothing.
char32_t nextFormScalar(std::string_view text, std::size_t& pos) {
  const UTF8Piece piece = readUTF8(text, pos);
  pos += piece.length;
  return piece.scalar;
}

bool isListSeparator(char32_t c) {
  return c == U',' || c == U';' || unicode::isWhitespace(c);
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t lineStart = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = nextFormScalar(text, pos);
    if (!unicode::isLineBreak(c)) continue;
    lines.push_back(text.substr(lineStart, start - lineStart));
    // The scalar read was CR, so a directly following LF is skipped as well; otherwise "a\r\nb"
    // would yield an empty line between "a" and "b".
    if (c == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
    lineStart = pos;
  }
  // The rest is added even when empty, so "b\n" gives "b" and "".
  lines.push_back(text.substr(lineStart));
  return lines;
}

std::vector<std::string> listItems(std::string_view text) {
  std::vector<std::string> items;
  std::size_t itemStart = 0;
  std::size_t pos = 0;
  // Adjacent separators leave a piece of zero length, which is dropped here.
  const auto finish = [&](std::size_t itemEnd) {
    if (itemEnd > itemStart) items.emplace_back(text.substr(itemStart, itemEnd - itemStart));
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!isListSeparator(nextFormScalar(text, pos))) continue;
    finish(start);
    itemStart = pos;
  }
  finish(text.size());
  return items;
}

}  // namespace pelorin
