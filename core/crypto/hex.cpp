/*
 * Converts bytes to hexadecimal text and back, high half of each byte first; reading stops at the
 * first bad pair and drops what it had decoded.
 */
#include "core/crypto/hex.h"

namespace pelorin {

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    result.push_back(digits[byte >> 4]);
    result.push_back(digits[byte & 0x0F]);
  }
  return result;
}

std::optional<Bytes> bytesFromHex(std::string_view text) {
  // An even length also keeps text[i + 1] inside the text in the loop.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes result;
  result.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digitValue(text[i]);
    int low = digitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "9F", high is 9 and low is 15, giving 0x90 | 0x0F = 0x9F.
    result.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return result;
}

}  // namespace pelorin
