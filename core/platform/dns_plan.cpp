/*
 * Groups the plan's entries by link in one pass, with links, servers and domains in order of first
 * appearance.
 */
#include "core/platform/dns_plan.h"

#include <algorithm>
#include <iterator>

namespace pelorin {

std::vector<DNSLinkPlan> DNSPlan::links() const {
  std::vector<DNSLinkPlan> links;
  for (const SplitDNSEntry& entry : entries) {
    if (!entry.link) continue;
    auto found = std::find_if(links.begin(), links.end(),
                              [&](const DNSLinkPlan& link) { return link.link == *entry.link; });
    if (found == links.end()) {
      links.push_back({*entry.link, {}, {}});
      // Appending may move the vector's storage, so the iterator is taken again afterwards.
      found = std::prev(links.end());
    }
    // Entries sharing a link often share servers; each is listed once.
    for (IPv4Address server : entry.nameservers)
      if (std::find(found->servers.begin(), found->servers.end(), server) == found->servers.end())
        found->servers.push_back(server);
    found->routingDomains.push_back(entry.domain);
  }
  return links;
}

}  // namespace pelorin
