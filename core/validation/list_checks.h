#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/direct_list.h"
#include "core/config/pelorin_configuration.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/validation/address_ownership.h"
#include "core/validation/validation_issue.h"

namespace pelorin::ConfigurationValidator {

// The widest network any list accepts: /8. Shorter prefixes are refused.
inline constexpr int kWidestPrefixLength = 8;

// Addresses that are never routed anywhere but where they are: 0.0.0.0,
// 255.255.255.255, loopback, multicast and link-local.
bool isNeverRouted(IPv4Address address);

// The host name of a typed domain entry (a URL, "*.name" or "name:port"
// reduced to the name), lower-cased, when it is a valid domain name.
std::optional<std::string> validDomainName(std::string_view text);

// The stored form of an address list: each entry trimmed of blanks, dropped
// when empty, a network written anew ("10.0.0.0/08" as "10.0.0.0/8", a /32
// as the bare address), anything else kept as trimmed so that the checks can
// report it. Repeats stay.
std::vector<std::string> normalizedAddresses(const std::vector<std::string>& entries);

// The stored form of a domain list: each entry trimmed, dropped when empty,
// reduced to its host name lower-cased when that is a valid domain name,
// else kept as trimmed.
std::vector<std::string> normalizedDomains(const std::vector<std::string>& entries);

// The issues of an address list, each on `FormField::address` with the
// item's position among all items handed in (empty items count). At most one
// issue per item: too wide, never routed, repeated, overlapping an earlier
// item, the connection's own server, another connection's or exit's server
// (not for the direct list), taken by another owner, or not a network.
std::vector<ValidationIssue> networkIssues(const std::vector<std::string>& items,
                                           const std::vector<OwnedNetwork>& owned,
                                           const std::vector<ServerAddress>& servers,
                                           std::optional<IPv4Address> ownServer, bool isDirectList);

// The issues of a domain list, each on `FormField::domain` with the item's
// position: an IP address, not a domain, repeated, the connection's own
// server name, or taken by another owner.
std::vector<ValidationIssue> domainIssues(const std::vector<std::string>& items,
                                          const std::vector<OwnedDomain>& owned,
                                          const std::optional<std::string>& ownServerName);

// The direct list judged against what the internal connections claim and
// against nothing of its own stored form. Servers may lie in it.
std::vector<ValidationIssue> directListIssues(const DirectList& list,
                                              const PelorinConfiguration& configuration);

}  // namespace pelorin::ConfigurationValidator
