#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/net/ipv4_address.h"
#include "core/platform/dns_lookup.h"

namespace pelorin::DNSClient {

// The UDP payload size announced in queries.
inline constexpr std::uint16_t kPayloadSize = 1232;

// One A query over UDP to one server, optionally sent from a socket bound to
// a network interface, waiting for the matching reply until the time-out.
// Sent once, never retried; never fails as a call: every problem becomes a
// lookup with a status and a detail. Blocks the calling thread; lookups on
// different threads are independent.
DNSLookup query(const std::string& name, IPv4Address server, std::uint16_t port,
                const std::optional<std::string>& interfaceName, double timeoutSeconds);

}  // namespace pelorin::DNSClient
