#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// The mnemonic of a DNS query type the logs name (A, NS, CNAME, SOA, PTR,
// MX, TXT, AAAA, SVCB, HTTPS); any other type as its number.
std::string dnsQueryTypeName(std::uint16_t type);

}  // namespace pelorin
