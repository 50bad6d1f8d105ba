#include "core/base/utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pelorin {

namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

}  // namespace

UTF8Piece readUTF8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t expected = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;  // the allowed range of the second byte
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // at most U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t k = 1; k < expected; ++k) {
    if (at + k >= bytes.size()) return {kReplacementCharacter, k, false};
    const std::uint8_t next = byte(at + k);
    const bool fits = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return {kReplacementCharacter, k, false};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {value, expected, true};
}

std::optional<UTF8Piece> readUTF8Before(std::string_view bytes, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    if ((static_cast<std::uint8_t>(bytes[start]) & 0xC0) == 0x80) continue;  // a continuation byte
    const UTF8Piece piece = readUTF8(bytes, start);
    if (piece.wellFormed && piece.length == length) return piece;
    return std::nullopt;
  }
  return std::nullopt;
}

bool isValidUTF8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t at = 0; at < size;) {
    // Plain ASCII eight bytes at a time, two-byte pieces (most scripts
    // besides Latin) without the general reader.
    std::uint64_t eight = 0;
    if (at + sizeof eight <= size) {
      std::memcpy(&eight, bytes.data() + at, sizeof eight);
      if ((eight & kHighBits) == 0) {
        at += sizeof eight;
        continue;
      }
    }
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
      ++at;
    } else if (lead >= 0xC2 && lead <= 0xDF && at + 1 < size && (byte(at + 1) & 0xC0) == 0x80) {
      at += 2;
      // A word of such letters: four at a time while eight bytes hold four
      // of them (every even byte 110xxxxx and not C0 or C1, every odd byte
      // 10xxxxxx), then one at a time.
      constexpr std::uint64_t kPairMask = 0xC0E0C0E0C0E0C0E0ULL;
      constexpr std::uint64_t kPairs = 0x80C080C080C080C0ULL;
      constexpr std::uint64_t kLeadBits = 0x001E001E001E001EULL;  // zero only in C0 and C1
      constexpr std::uint64_t kLeadCarry = 0x007F007F007F007FULL;
      constexpr std::uint64_t kLeadTops = 0x0080008000800080ULL;
      while (std::endian::native == std::endian::little && at + sizeof eight <= size) {
        std::memcpy(&eight, bytes.data() + at, sizeof eight);
        if ((eight & kPairMask) != kPairs) break;
        if ((((eight & kLeadBits) + kLeadCarry) & kLeadTops) != kLeadTops) break;
        at += sizeof eight;
      }
      while (at + 1 < size && (byte(at) & 0xE0) == 0xC0 && byte(at) >= 0xC2 &&
             (byte(at + 1) & 0xC0) == 0x80) {
        at += 2;
      }
    } else {
      const UTF8Piece piece = readUTF8(bytes, at);
      if (!piece.wellFormed) return false;
      at += piece.length;
    }
  }
  return true;
}

std::u32string decodeUTF8(std::string_view bytes, BadBytes rule) {
  std::u32string scalars;
  scalars.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const UTF8Piece piece = readUTF8(bytes, at);
    if (piece.wellFormed || rule == BadBytes::eachSubpart) {
      scalars += piece.scalar;
    } else {
      scalars.append(piece.length, kReplacementCharacter);
    }
    at += piece.length;
  }
  return scalars;
}

std::string encodeUTF8(std::u32string_view scalars) {
  std::string text;
  text.reserve(scalars.size());
  for (char32_t c : scalars) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string repairedUTF8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Well-formed stretches are copied whole; only ill-formed pieces are
  // replaced one by one.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const UTF8Piece piece = readUTF8(bytes, at);
    if (!piece.wellFormed) {
      text.append(bytes.substr(kept, at - kept));
      text.append(kReplacementBytes);
      kept = at + piece.length;
    }
    at += piece.length;
  }
  text.append(bytes.substr(kept));
  return text;
}

std::size_t utf8CutBefore(std::string_view text, std::size_t limit) {
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const UTF8Piece piece = readUTF8(text, at);
    count += piece.wellFormed ? 1 : piece.length;
    at += piece.length;
  }
  return count;
}

std::size_t codePointOffset(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < index && at < text.size(); ++count) {
    const UTF8Piece piece = readUTF8(text, at);
    at += piece.wellFormed ? piece.length : 1;
  }
  return at;
}

}  // namespace pelorin
