#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::FortiGatewayHost {

// The form of a gateway host that may end openfortivpn's command line: the
// dotted IPv4 text, or the lower-cased valid domain name (never starting
// with "-", no ":", no white space). None for anything else, and for names
// the C library would read as a numeric IPv4 address ("0xa.0xb",
// "0x7f000001") before asking any name service. The text is taken as it
// is: callers trim it first.
std::optional<std::string> commandLineForm(std::string_view host);

// Whether the C library's inet_aton reads the text as an IPv4 address.
bool isNumericForCLibrary(std::string_view host);

}  // namespace pelorin::FortiGatewayHost
