#pragma once

#include <string_view>
#include <vector>

#include "core/net/ipv4_address.h"

// Reading `ss -H -n -t -u` (no header, numeric, TCP and UDP): one socket a
// line, "Netid State Recv-Q Send-Q Local:Port Peer:Port".
namespace pelorin::SocketListing {

// The IPv4 peer addresses of the listed sockets, sorted and each once.
// Sockets without a peer ("*:*"), IPv6 peers and lines that are not of the
// form above are passed over.
std::vector<IPv4Address> peerAddresses(std::string_view output);

}  // namespace pelorin::SocketListing
