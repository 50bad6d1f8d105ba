/*
 * Makes, reads, writes and hashes 16-byte identifiers. Parsing and writing share one layout, two
 * hexadecimal digits per byte with dashes at text positions 8, 13, 18 and 23, so a change to one
 * must be matched in the other.
 */
#include "core/base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace pelorin {

namespace {

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDashPosition(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

}  // namespace

UUID UUID::random() {
  Bytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    // The length and dash checks leave 32 digits, so the index stays below 16. The high digit
    // comes first: "e6" stores 0xE0, then 0xE6.
    auto& byte = bytes[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
    ++nibble;
  }
  return UUID(bytes);
}

std::string UUID::text() const {
  std::string result;
  appendText(result);
  return result;
}

void UUID::appendText(std::string& out) const {
  static constexpr char digits[] = "0123456789ABCDEF";
  char text[36];
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Four bytes are eight digits, so the first dash lands at position 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = digits[bytes_[i] >> 4];
    text[at++] = digits[bytes_[i] & 0x0F];
  }
  out.append(text, sizeof text);
}

}  // namespace pelorin

std::size_t std::hash<pelorin::UUID>::operator()(const pelorin::UUID& id) const noexcept {
  std::size_t result = 1469598103934665603ULL;
  // Multiplying after each XOR makes the result depend on byte order; unsigned overflow simply
  // wraps.
  for (std::uint8_t byte : id.bytes()) result = (result ^ byte) * 1099511628211ULL;
  return result;
}
