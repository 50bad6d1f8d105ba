#include "core/base/utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

namespace {

// The check eight bytes at a time: for short texts and processors without
// byte shuffles.
bool isValidUTF8ByWords(std::string_view bytes) {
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

#if defined(__x86_64__) && defined(__GNUC__)
// The check sixteen bytes at a time (the lookup method of Keiser and
// Lemire): each byte is judged together with the one before it by three
// table lookups, which together flag every error a two-byte window shows;
// the third and fourth bytes of long sequences are checked against the lead
// two and three bytes back. The text is followed by zeros, so that a
// sequence cut at its end shows as too short.
__attribute__((target("ssse3"))) bool isValidUTF8ByBlocks(std::string_view bytes) {
  constexpr char kTooShort = 1 << 0;                     // a lead not followed by a continuation
  constexpr char kTooLong = 1 << 1;                      // a continuation after ASCII
  constexpr char kOverlong3 = 1 << 2;                    // E0 80..9F
  constexpr char kTooLarge = 1 << 3;                     // F4 90..BF, F5..FF
  constexpr char kSurrogate = 1 << 4;                    // ED A0..BF
  constexpr char kOverlong2 = 1 << 5;                    // C0, C1
  constexpr char kTooLarge1000 = 1 << 6;                 // F5..FF 80..8F
  constexpr char kOverlong4 = 1 << 6;                    // F0 80..8F
  constexpr char kTwoConts = static_cast<char>(1 << 7);  // a continuation after one
  constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

  const __m128i firstHigh = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
      kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  const __m128i firstLow = _mm_setr_epi8(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
      kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000);
  const __m128i secondHigh = _mm_setr_epi8(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
      kTooShort);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i thirdLeads = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m128i fourthLeads = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));

  __m128i previous = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  const auto check = [&](__m128i input) __attribute__((target("ssse3"))) {
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    const __m128i special = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                      _mm_shuffle_epi8(firstLow, _mm_and_si128(prev1, nibble))),
        _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
    const __m128i mustContinue = _mm_and_si128(
        _mm_or_si128(_mm_subs_epu8(prev2, thirdLeads), _mm_subs_epu8(prev3, fourthLeads)), top);
    error = _mm_or_si128(error, _mm_xor_si128(mustContinue, special));
    previous = input;
  };
  std::size_t at = 0;
  for (; at + 16 <= bytes.size(); at += 16) {
    check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at)));
  }
  // The last block holds fewer than sixteen bytes of the text, at least one
  // zero after them.
  alignas(16) char rest[16] = {};
  std::memcpy(rest, bytes.data() + at, bytes.size() - at);
  check(_mm_load_si128(reinterpret_cast<const __m128i*>(rest)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

bool isValidUTF8(std::string_view bytes) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool hasShuffles = __builtin_cpu_supports("ssse3");
  if (hasShuffles && bytes.size() >= 64) return isValidUTF8ByBlocks(bytes);
#endif
  return isValidUTF8ByWords(bytes);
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
