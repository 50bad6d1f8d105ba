/*
 * Turns IPv4 addresses into dotted text, bytes and JSON and back from text, and sorts them into
 * ranges. parse builds the 32-bit value part by part and dottedIPv4 takes it apart in the same
 * order, so text that parse accepts prints back unchanged. The range questions are answered by the
 * networks listed in IPv4Network.
 */
#include "core/net/ipv4_address.h"

#include "core/json/json_reader.h"
#include "core/net/ipv4_network.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// One dotted part: one to three ASCII digits, no leading zero unless it is
// "0" alone, at most 255.
std::optional<std::uint32_t> parseOctet(std::string_view part) {
  // Three digits at most also keep the sum below at 999 or less, so it cannot overflow.
  if (part.empty() || part.size() > 3) return std::nullopt;
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  std::uint32_t number = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (number > 255) return std::nullopt;
  return number;
}

bool inAny(IPv4Address address, const auto& networks) {
  for (const IPv4Network& network : networks) {
    if (network.contains(address)) return true;
  }
  return false;
}

}  // namespace

std::optional<IPv4Address> IPv4Address::parse(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before the shift, as a fifth part would push the first out of the 32 bits.
    if (++parts > 4) return std::nullopt;
    const auto octet = parseOctet(part);
    if (!octet) return std::nullopt;
    value = (value << 8) | *octet;
    if (dot == std::string_view::npos) break;
    // After a trailing dot this is the end of the text; the next part is then empty and parseOctet
    // refuses it.
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return IPv4Address{value};
}

// Adds to what out already holds and does not clear it.
void dottedIPv4(std::uint32_t value, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((value >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
}

std::string IPv4Address::description() const {
  std::string out;
  out.reserve(15);
  dottedIPv4(value, out);
  return out;
}

std::array<std::uint8_t, 4> IPv4Address::octets() const {
  // Each cast keeps the low eight bits, so the higher parts need no mask.
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bool IPv4Address::isLoopback() const {
  return IPv4Network::loopback.contains(*this);
}
bool IPv4Address::isLinkLocal() const {
  return IPv4Network::linkLocal.contains(*this);
}
bool IPv4Address::isMulticast() const {
  return IPv4Network::multicast.contains(*this);
}
bool IPv4Address::isPrivate() const {
  return inAny(*this, IPv4Network::privateRanges);
}

bool IPv4Address::isPublic() const {
  // The all-zero and all-ones addresses are refused by value, whatever the range lists hold.
  if (value == 0 || value == 0xFFFFFFFF) return false;
  if (isLoopback() || isLinkLocal() || isMulticast() || isPrivate()) return false;
  // Catches what has no question of its own, such as 198.19.0.1.
  return !inAny(*this, IPv4Network::reservedRanges);
}

JSONValue IPv4Address::toJSON(JSONDates) const {
  return description();
}

IPv4Address IPv4Address::fromJSON(const JSONReader& reader) {
  const std::string text = reader.string();
  if (auto address = parse(text)) return *address;
  reader.failCorrupted(tr("Не IPv4-адрес: %@", text));
}

}  // namespace pelorin
