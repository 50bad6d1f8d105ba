#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// The canonical text of an IPv6 address, as the kernel's tools print it
// ("2001:db8::1", lower case, the longest run of zeros shortened); none for
// anything that is not one plain IPv6 address (an IPv4 address, a zone such
// as "%eth0", a prefix, white space).
std::optional<std::string> canonicalIPv6Address(std::string_view text);

// An IPv6 destination as `ip` writes it: "address/length" (length 0...128)
// in canonical form, a /128 as the address alone ("2001:db8::5"), and ::/0
// as "default" (which reads as itself). None for anything else.
std::optional<std::string> canonicalIPv6Destination(std::string_view text);

// The network of `address` with `prefixLength` bits, written as a
// destination is ("2001:db8:1::/64"); none for no address or a length
// outside 0...128.
std::optional<std::string> ipv6NetworkOf(std::string_view address, std::int64_t prefixLength);

}  // namespace pelorin
