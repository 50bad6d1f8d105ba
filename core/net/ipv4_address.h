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

namespace pelorin {

class JSONReader;

// One IPv4 address. `value` holds the address with the first dotted part in
// the most significant byte, so 1.2.3.4 is 0x01020304. Addresses compare as
// unsigned numbers.
struct IPv4Address {
  std::uint32_t value = 0;

  static constexpr IPv4Address fromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                          std::uint8_t d) {
    return IPv4Address{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) |
                       (std::uint32_t{c} << 8) | std::uint32_t{d}};
  }

  // The strict dotted grammar: exactly four parts of one to three ASCII
  // digits, no leading zeros, each at most 255. No trimming, no short or
  // hexadecimal forms.
  static std::optional<IPv4Address> parse(std::string_view text);

  // The dotted form without leading zeros ("10.1.2.3").
  std::string description() const;
  std::string text() const { return description(); }

  // The four bytes, most significant first (network byte order).
  std::array<std::uint8_t, 4> octets() const;

  bool isLoopback() const;   // 127.0.0.0/8
  bool isLinkLocal() const;  // 169.254.0.0/16
  bool isMulticast() const;  // 224.0.0.0/4
  bool isPrivate() const;    // 10/8, 172.16/12, 192.168/16, 100.64/10
  // Not 0.0.0.0, loopback, link-local, multicast, broadcast, private or one
  // of the reserved ranges.
  bool isPublic() const;

  // JSON form: a string holding the dotted form. Reading accepts exactly what
  // `parse` accepts; anything else fails with "Не IPv4-адрес: %@".
  JSONValue toJSON(JSONDates dates) const;
  static IPv4Address fromJSON(const JSONReader& reader);

  friend constexpr auto operator<=>(const IPv4Address&, const IPv4Address&) = default;
  friend constexpr bool operator==(const IPv4Address&, const IPv4Address&) = default;
};

// Appends the dotted form of a bare 32-bit address to `out`.
void dottedIPv4(std::uint32_t value, std::string& out);

}  // namespace pelorin

template <>
struct std::hash<pelorin::IPv4Address> {
  std::size_t operator()(const pelorin::IPv4Address& address) const noexcept {
    return std::hash<std::uint32_t>{}(address.value);
  }
};
