#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

class JSONReader;

// The mask of a prefix length 0-32: zero for 0, else the top `length` bits.
constexpr std::uint32_t ipv4PrefixMask(int length) {
  if (length <= 0) return 0;
  if (length >= 32) return 0xFFFFFFFF;
  return 0xFFFFFFFFu << (32 - length);
}

// An IPv4 network: an address and a prefix length 0-32, with no host bits
// set. Every way of making one keeps that rule. Networks order by address
// (unsigned), then by prefix length, so 10.0.0.0/8 < 10.0.0.0/16 < 10.0.1.0/24.
class IPv4Network {
 public:
  // 0.0.0.0/0.
  constexpr IPv4Network() = default;

  // Nothing when the prefix is outside 0-32 or the address has host bits.
  static constexpr std::optional<IPv4Network> checked(IPv4Address address, int prefixLength) {
    if (prefixLength < 0 || prefixLength > 32) return std::nullopt;
    if ((address.value & ~ipv4PrefixMask(prefixLength)) != 0) return std::nullopt;
    return IPv4Network(address, prefixLength);
  }

  // "a.b.c.d" (a /32 network) or "a.b.c.d/p" with p one or two ASCII digits
  // (a leading zero is allowed) at most 32, and no host bits.
  static std::optional<IPv4Network> parse(std::string_view text);

  // For "address/prefix" whose address has host bits, the network with those
  // bits cleared ("10.0.0.1/8" gives "10.0.0.0/8"); nothing for anything else.
  static std::optional<std::string> hostBitsSuggestion(std::string_view text);

  constexpr IPv4Address address() const { return address_; }
  constexpr int prefixLength() const { return prefixLength_; }
  constexpr std::uint32_t mask() const { return ipv4PrefixMask(prefixLength_); }

  constexpr bool contains(IPv4Address address) const {
    return (address.value & mask()) == address_.value;
  }

  // The other network lies wholly inside this one (a network covers itself).
  constexpr bool covers(const IPv4Network& other) const {
    return other.prefixLength_ >= prefixLength_ &&
           (other.address_.value & mask()) == address_.value;
  }

  // The address alone for a /32, else "address/prefix".
  std::string description() const;
  std::string text() const { return description(); }

  // JSON form: a string holding `description` (a /32 network as a bare
  // address). Reading accepts exactly what `parse` accepts; anything else
  // fails with "Не сеть IPv4: %@".
  JSONValue toJSON(JSONDates dates) const;
  static IPv4Network fromJSON(const JSONReader& reader);

  friend constexpr auto operator<=>(const IPv4Network&, const IPv4Network&) = default;
  friend constexpr bool operator==(const IPv4Network&, const IPv4Network&) = default;

  static const IPv4Network loopback;                      // 127.0.0.0/8
  static const IPv4Network linkLocal;                     // 169.254.0.0/16
  static const IPv4Network multicast;                     // 224.0.0.0/4
  static const std::array<IPv4Network, 4> privateRanges;  // 10/8, 172.16/12, 192.168/16, 100.64/10
  static const std::array<IPv4Network, 7> reservedRanges;
  static const IPv4Network lowerHalf;  // 0.0.0.0/1
  static const IPv4Network upperHalf;  // 128.0.0.0/1

 private:
  constexpr IPv4Network(IPv4Address address, int prefixLength)
      : address_(address), prefixLength_(prefixLength) {}

  // For the constants below: a network that is known to be well formed.
  static constexpr IPv4Network fixed(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                     int prefixLength) {
    return IPv4Network(IPv4Address::fromOctets(a, b, c, d), prefixLength);
  }

  IPv4Address address_{};
  int prefixLength_ = 0;
};

inline constexpr IPv4Network IPv4Network::loopback = fixed(127, 0, 0, 0, 8);
inline constexpr IPv4Network IPv4Network::linkLocal = fixed(169, 254, 0, 0, 16);
inline constexpr IPv4Network IPv4Network::multicast = fixed(224, 0, 0, 0, 4);
inline constexpr std::array<IPv4Network, 4> IPv4Network::privateRanges = {
    fixed(10, 0, 0, 0, 8), fixed(172, 16, 0, 0, 12), fixed(192, 168, 0, 0, 16),
    fixed(100, 64, 0, 0, 10)};
inline constexpr std::array<IPv4Network, 7> IPv4Network::reservedRanges = {
    fixed(0, 0, 0, 0, 8),     fixed(192, 0, 0, 0, 24),    fixed(192, 0, 2, 0, 24),
    fixed(198, 18, 0, 0, 15), fixed(198, 51, 100, 0, 24), fixed(203, 0, 113, 0, 24),
    fixed(240, 0, 0, 0, 4)};
inline constexpr IPv4Network IPv4Network::lowerHalf = fixed(0, 0, 0, 0, 1);
inline constexpr IPv4Network IPv4Network::upperHalf = fixed(128, 0, 0, 0, 1);

}  // namespace pelorin

template <>
struct std::hash<pelorin::IPv4Network> {
  std::size_t operator()(const pelorin::IPv4Network& network) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{network.address().value} << 8) |
                                      static_cast<std::uint8_t>(network.prefixLength()));
  }
};
