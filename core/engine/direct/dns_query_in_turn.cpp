/*
 * Queries a list of servers in order, blocking the caller for up to 2 s per server, so three
 * silent servers cost about 6 s.
 */
#include "core/engine/direct/dns_query_in_turn.h"

namespace pelorin {

namespace {

constexpr double kQueryLimitSeconds = 2.0;

bool isDefinite(DNSLookup::Status status) {
  return status == DNSLookup::Status::ok || status == DNSLookup::Status::noAddresses ||
         status == DNSLookup::Status::nxdomain;
}

}  // namespace

std::optional<DNSLookup> queryInTurn(NetworkProbing& network, const std::string& name,
                                     const std::vector<IPv4Address>& servers,
                                     const std::string& interface) {
  std::optional<DNSLookup> first;
  for (const IPv4Address& server : servers) {
    DNSLookup lookup = network.queryDNS(name, server, interface, kQueryLimitSeconds);
    if (isDefinite(lookup.status)) return lookup;
    // Kept only from the first server; later indefinite answers are dropped, so the reported
    // failure is the preferred server's.
    if (!first) first = std::move(lookup);
  }
  return first;
}

}  // namespace pelorin
