/*
 * Cuts text into views of its pieces. Separators chosen by a character test go through splitWhere,
 * which decodes the UTF-8 as it walks; a separator given as a char is found by a plain byte
 * search. The pieces point into the input, so they are valid only as long as its memory is.
 */
#include "core/tooloutput/tool_text.h"

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"

namespace pelorin::ToolText {

namespace {

template <typename Predicate>
std::vector<std::string_view> splitWhere(std::string_view text, Predicate separates) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const UTF8Piece piece = readUTF8(text, at);
    // An ill-formed byte stays in the piece around it, whatever scalar is reported for it.
    if (piece.wellFormed && separates(piece.scalar)) {
      // Nothing lies between two separators in a row: in "a\r\nb" the \n is met at 2, where
      // pieceStart already stands, so no empty piece is added.
      if (at > pieceStart) pieces.push_back(text.substr(pieceStart, at - pieceStart));
      pieceStart = at + piece.length;
    }
    // The loop ends only because each step moves on, so the length must be at least 1 for
    // ill-formed bytes too.
    at += piece.length;
  }
  if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

bool isSpaceOrTab(char32_t c) {
  return c == U' ' || c == U'\t';
}

}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
  return splitWhere(text, unicode::isLineBreak);
}

std::vector<std::string_view> words(std::string_view text) {
  return splitWhere(text, isSpaceOrTab);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : splitKeepingEmpty(text, separator))
    if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t found = text.find(separator, start);
    // The rest is added even when empty, so n separators give n + 1 pieces. After a trailing
    // separator start equals text.size(), which find and substr both accept.
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::vector<std::string_view> whitespaceWords(std::string_view text) {
  return splitWhere(text, unicode::isWhitespace);
}

}  // namespace pelorin::ToolText
