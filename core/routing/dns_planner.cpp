/*
 * Builds the DNS plan in one pass: session domains first, then the direct list, then the exit's
 * scope. The order decides conflicts, since a domain already planned is not planned again.
 */
#include "core/routing/dns_planner.h"

#include <algorithm>

namespace pelorin {

namespace DNSPlanner {

std::vector<IPv4Address> exitServers(std::optional<ExitDNSMode> mode,
                                     const std::vector<IPv4Address>& own) {
  // An exit with no mode chosen yet compares unequal to relay and so gets its own servers.
  if (mode == ExitDNSMode::relay) return {IPv4Address::fromOctets(127, 0, 0, 1)};
  return own;
}

DNSPlan plan(const DNSPlanInput& input) {
  DNSPlan plan;
  auto add = [&](SplitDNSEntry entry) {
    // The first entry for a domain wins, across sessions and the direct list alike.
    if (std::none_of(plan.entries.begin(), plan.entries.end(),
                     [&](const SplitDNSEntry& held) { return held.domain == entry.domain; }))
      plan.entries.push_back(std::move(entry));
  };
  for (const DNSSessionInput& session : input.sessions) {
    if (!session.routesActive || !session.link || !session.server) continue;
    for (const DomainName& domain : session.domains)
      add({domain, {*session.server}, ResolverFile::Owner::profile(session.id), session.link});
  }
  const std::optional<DNSExitInput>& exit = input.exit;
  const bool exitApplied = exit && exit->running && exit->systemApplied;
  if (exitApplied && exit->mode == ExitDNSMode::direct && input.direct.link &&
      !input.direct.servers.empty()) {
    for (const DomainName& domain : input.direct.domains)
      add({domain, input.direct.servers, ResolverFile::Owner::directList(), input.direct.link});
  }
  if (exitApplied)
    plan.exitScope = DNSExitScope{exitServers(exit->mode, exit->servers), exit->link};
  return plan;
}

}  // namespace DNSPlanner

}  // namespace pelorin
