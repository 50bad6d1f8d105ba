#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/platform/dns_entry.h"

namespace pelorin {

// One link's share of the plan: the servers its routing domains go to and
// the domains, in the order of the entries.
struct DNSLinkPlan {
  std::string link;
  std::vector<IPv4Address> servers;
  std::vector<DomainName> routingDomains;

  friend bool operator==(const DNSLinkPlan&, const DNSLinkPlan&) = default;
};

// The exit's catch-all scope: every name to these servers on the tunnel
// link. No link while the tunnel interface does not exist yet: the scope is
// only prepared.
struct DNSExitScope {
  std::vector<IPv4Address> servers;
  std::optional<std::string> link;

  friend bool operator==(const DNSExitScope&, const DNSExitScope&) = default;
};

// The whole DNS state that what runs wants.
struct DNSPlan {
  // At most one entry per domain, the first wins: the internal sessions' in
  // configuration order, then the direct list's.
  std::vector<SplitDNSEntry> entries;
  std::optional<DNSExitScope> exitScope;

  // The entries grouped by link, links in the order they first appear;
  // entries without a link are left out.
  std::vector<DNSLinkPlan> links() const;

  friend bool operator==(const DNSPlan&, const DNSPlan&) = default;
};

}  // namespace pelorin
