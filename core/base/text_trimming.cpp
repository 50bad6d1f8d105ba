/*
 * Trims a text from both ends by whole UTF-8 characters, never cutting one apart. The result is a
 * view into the caller's text, so it lasts only as long as that text does.
 */
#include "core/base/text_trimming.h"

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"

namespace pelorin {

namespace {

bool isTrimmed(char32_t c, Trim what) {
  switch (what) {
    case Trim::spacesAndTabs:
      return c == U' ' || c == U'\t';
    case Trim::asciiWhitespace:
      // Tab to carriage return are the five code points 9 to 13.
      return c == U' ' || (c >= U'\t' && c <= U'\r');
    case Trim::blanks:
      return unicode::isBlank(c);
    case Trim::whitespace:
      return unicode::isWhitespace(c);
  }
  return false;
}

}  // namespace

std::string_view trimText(std::string_view text, Trim what) {
  std::size_t start = 0;
  while (start < text.size()) {
    const UTF8Piece piece = readUTF8(text, start);
    if (!piece.wellFormed || !isTrimmed(piece.scalar, what)) break;
    start += piece.length;
  }
  std::size_t end = text.size();
  // Stops at start, so a text of nothing but trimmed characters gives an empty view.
  while (end > start) {
    const auto piece = readUTF8Before(text, end);
    if (!piece || !isTrimmed(piece->scalar, what)) break;
    end -= piece->length;
  }
  return text.substr(start, end - start);
}

}  // namespace pelorin
