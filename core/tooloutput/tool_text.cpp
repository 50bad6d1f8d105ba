#include "core/tooloutput/tool_text.h"

#include <cstdint>
#include <optional>

namespace pelorin::ToolText {

namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The length of the well-formed prefix of the sequence starting at `at`:
// the whole sequence when it is valid, otherwise the bytes up to (not
// including) the first byte that breaks it, at least 1.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequenceAt(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t expected = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead == 0xE0) {
    expected = 3;
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    expected = 3;
  } else if (lead == 0xED) {
    expected = 3;
    high = 0x9F;
  } else if (lead == 0xF0) {
    expected = 4;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    expected = 4;
  } else if (lead == 0xF4) {
    expected = 4;
    high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < expected; ++k) {
    if (at + k >= bytes.size()) return {k, false};
    std::uint8_t next = byte(at + k);
    bool fits = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return {k, false};
  }
  return {expected, true};
}

std::optional<CodePoint> codePointAt(std::string_view bytes, std::size_t at) {
  Sequence sequence = sequenceAt(bytes, at);
  if (!sequence.valid) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  char32_t value = 0;
  switch (sequence.length) {
    case 1: value = byte(0); break;
    case 2: value = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu); break;
    case 3: value = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu); break;
    default:
      value = ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
              (byte(3) & 0x3Fu);
  }
  return CodePoint{value, sequence.length};
}

// The code point that ends exactly at `end`, when there is a valid one.
std::optional<CodePoint> codePointBefore(std::string_view bytes, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t start = end - length;
    auto lead = static_cast<std::uint8_t>(bytes[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    auto found = codePointAt(bytes, start);
    if (found && found->length == length) return found;
    return std::nullopt;
  }
  return std::nullopt;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c) {
  return c == 0x09 || c == 0x20 || isLineBreak(c) || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

template <typename Predicate>
std::string_view trimWhere(std::string_view text, Predicate matches) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto c = codePointAt(text, start);
    if (!c || !matches(c->value)) break;
    start += c->length;
  }
  std::size_t end = text.size();
  while (end > start) {
    auto c = codePointBefore(text, end);
    if (!c || !matches(c->value)) break;
    end -= c->length;
  }
  return text.substr(start, end - start);
}

template <typename Predicate>
std::vector<std::string_view> splitWhere(std::string_view text, Predicate separates) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = codePointAt(text, at);
    std::size_t length = c ? c->length : 1;
    if (c && separates(c->value)) {
      if (at > pieceStart) pieces.push_back(text.substr(pieceStart, at - pieceStart));
      pieceStart = at + length;
    }
    at += length;
  }
  if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

}  // namespace

std::string decodeLossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    Sequence sequence = sequenceAt(bytes, at);
    if (sequence.valid) {
      text.append(bytes.substr(at, sequence.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += sequence.length;
  }
  return text;
}

bool isValidUTF8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    Sequence sequence = sequenceAt(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  return trimWhere(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

std::string_view trimWhitespace(std::string_view text) { return trimWhere(text, isWhitespace); }

std::vector<std::string_view> lines(std::string_view text) { return splitWhere(text, isLineBreak); }

std::vector<std::string_view> words(std::string_view text) {
  return splitWhere(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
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
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::vector<std::string_view> whitespaceWords(std::string_view text) {
  return splitWhere(text, isWhitespace);
}

}  // namespace pelorin::ToolText
