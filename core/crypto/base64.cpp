/*
 * Converts bytes to and from base64 in the standard and URL-safe alphabets. The URL functions wrap
 * the standard ones, swapping two characters and removing or restoring the padding. Decoding gives
 * nullopt for a character outside the alphabet, whitespace included.
 */
#include "core/crypto/base64.h"

namespace pelorin {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 for a character outside the standard alphabet. '=' is also -1, which is how
// padding in the wrong place gets rejected.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string result;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  result.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                          static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    result.push_back(kAlphabet[group >> 18 & 63]);
    result.push_back(kAlphabet[group >> 12 & 63]);
    result.push_back(kAlphabet[group >> 6 & 63]);
    result.push_back(kAlphabet[group & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "==", two give three and "=". The byte 0x4D becomes
  // "TQ==".
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    result.push_back(kAlphabet[group >> 18 & 63]);
    result.push_back(kAlphabet[group >> 12 & 63]);
    result.push_back(rest == 2 ? kAlphabet[group >> 6 & 63] : '=');
    result.push_back('=');
  }
  return result;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes result;
  result.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    // Only the last group may be padded. "T=Q=" counts one padding character and then fails on the
    // first '='.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int value = 0;
      if (j >= 4 - static_cast<std::size_t>(padding)) {
        value = 0;  // the padding checked above
      } else {
        value = sextet(text[i + j]);
        if (value < 0) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    result.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) result.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) result.push_back(static_cast<std::uint8_t>(group));
  }
  return result;
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
  // Empty text is refused here, while base64Decode turns it into zero bytes.
  if (text.empty()) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') {
      standard.push_back('+');
    } else if (c == '_') {
      standard.push_back('/');
    } else if (c == '+' || c == '/' || sextet(c) < 0) {
      // The standard '+' and '/' are refused so that they cannot pass as their URL-safe
      // counterparts. Padded input fails here too.
      return std::nullopt;
    } else {
      standard.push_back(c);
    }
  }
  // A single leftover character carries 6 bits, too few for a byte, so no padding can complete it.
  if (standard.size() % 4 == 1) return std::nullopt;
  while (standard.size() % 4 != 0) standard.push_back('=');
  return base64Decode(standard);
}

std::string base64URLEncode(std::span<const std::uint8_t> bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace pelorin
