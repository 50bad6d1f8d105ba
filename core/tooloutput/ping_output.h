#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/ipv4_address.h"

// Building ping's command line and reading its reply time.
namespace pelorin::PingOutput {

// The reply time in milliseconds: the number right after the first "time="
// of the first line that has a readable one ("time=12.3 ms" gives 12.3).
// Summary lines carry no "time="; "time<1 ms" is not read. None when no
// line has one.
std::optional<double> milliseconds(std::string_view output);

// The arguments of one echo request whose whole IPv4 packet is `packetSize`
// bytes (payload = size - 28, at least 0), sent with fragmentation
// forbidden from the interface.
// Linux form: -n -c 1 -M do -s payload -W seconds -I interface address, the
//   wait in whole seconds with a started second counting in full, at least 1.
// Other form: -n -c 1 -D -s payload -W milliseconds -b interface address,
//   the wait in whole milliseconds, at least 100.
std::vector<std::string> arguments(IPv4Address address, int packetSize,
                                   const std::string& interface, bool linuxForm,
                                   double timeLimitSeconds);

}  // namespace pelorin::PingOutput
