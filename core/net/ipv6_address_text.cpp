/*
 * Brings IPv6 addresses and destinations to one canonical spelling by reading them into 16 bytes
 * and printing those again. `parsed` and `written` wrap the system calls, and `destinationText`
 * decides how address and prefix are joined for both destination functions.
 */
#include "core/net/ipv6_address_text.h"

#include <arpa/inet.h>

#include <charconv>

namespace pelorin {

namespace {

std::optional<in6_addr> parsed(std::string_view text) {
  // The longest text of an IPv6 address (with an embedded IPv4 part) is 45
  // characters; anything longer is no address.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // `inet_pton` needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  in6_addr address{};
  if (::inet_pton(AF_INET6, copy.c_str(), &address) != 1) return std::nullopt;
  return address;
}

std::optional<std::string> written(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::string destinationText(const std::string& address, int prefix) {
  // Written as `ip` prints them: ::/0 is "default", a /128 the address alone.
  if (prefix == 0 && address == "::") return "default";
  if (prefix == 128) return address;
  return address + "/" + std::to_string(prefix);
}

}  // namespace

std::optional<std::string> canonicalIPv6Address(std::string_view text) {
  const std::optional<in6_addr> address = parsed(text);
  if (!address) return std::nullopt;
  return written(*address);
}

std::optional<std::string> canonicalIPv6Destination(std::string_view text) {
  // The word is no address, so it has to be accepted before the parser sees it.
  if (text == "default") return std::string(text);
  const std::size_t slash = text.find('/');
  // Without a slash no prefix is applied, so "::" stays "::" and only "::/0" becomes "default".
  if (slash == std::string_view::npos) return canonicalIPv6Address(text);
  const std::optional<std::string> address = canonicalIPv6Address(text.substr(0, slash));
  const std::string_view length = text.substr(slash + 1);
  int prefix = -1;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), prefix);
  // `from_chars` stops at the first character that is no digit, so "48x" is caught by comparing
  // `end`, and "+4" fails because a plus is not read.
  if (!address || length.empty() || length.size() > 3 || error != std::errc() ||
      end != length.data() + length.size() || prefix < 0 || prefix > 128)
    return std::nullopt;
  return destinationText(*address, prefix);
}

std::optional<std::string> ipv6NetworkOf(std::string_view text, std::int64_t prefixLength) {
  std::optional<in6_addr> address = parsed(text);
  if (!address || prefixLength < 0 || prefixLength > 128) return std::nullopt;
  // Clears the bits from the prefix on, the highest bit of each byte first. For /57 the first is
  // bit 57, in byte 7 with mask 0x40, so 0x7f there becomes 0x00.
  for (int bit = static_cast<int>(prefixLength); bit < 128; ++bit)
    address->s6_addr[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  const std::optional<std::string> network = written(*address);
  if (!network) return std::nullopt;
  return destinationText(*network, static_cast<int>(prefixLength));
}

}  // namespace pelorin
