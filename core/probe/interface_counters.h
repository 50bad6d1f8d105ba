#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/interface_traffic.h"

namespace pelorin::InterfaceCounters {

// The packets an interface received and sent, from
// <root>/<name>/statistics/rx_packets and tx_packets. None when the name is
// empty, ".", ".." or holds "/" (nothing is read then), or when either file
// cannot be read or parsed.
std::optional<InterfaceTraffic> read(const std::string& interface,
                                     const std::string& root = "/sys/class/net");

// A counter file's text: UTF-8, trimmed of white space and line breaks, an
// unsigned 64-bit decimal number with an optional leading "+".
std::optional<std::uint64_t> parse(std::string_view text);

}  // namespace pelorin::InterfaceCounters
