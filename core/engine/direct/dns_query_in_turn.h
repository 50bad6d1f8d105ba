#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/dns_lookup.h"
#include "core/platform/network_probing.h"

namespace pelorin {

// Asks the servers one after the other, never two at once, each with a
// limit of 2 s, until one gives a definite answer (addresses, no addresses,
// no such name). When none does, the first server's answer stands; with no
// server there is none. Touches no engine state: safe on any thread.
std::optional<DNSLookup> queryInTurn(NetworkProbing& network, const std::string& name,
                                     const std::vector<IPv4Address>& servers,
                                     const std::string& interface);

}  // namespace pelorin
