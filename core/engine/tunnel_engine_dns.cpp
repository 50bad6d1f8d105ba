// The DNS passes that keep DNS settings in line with what runs: the plan
// of per-domain DNS handed to the engine's DNS pass, and the relay's
// upstream and direct zones.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/engine/tunnel_engine.h"
#include "core/routing/dns_planner.h"
#include "core/text/l10n.h"

namespace pelorin {

DNSPass::Report TunnelEngine::applySplitDNS() {
  watchdog_.noteSystemChange();
  updateDNSForwarder();
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  // The current exit session can exist while its id is not enabled. The plan then gets a null
  // exit, but the pass below still receives the session's id.
  const bool exitEnabled = exit && state_.enabledIDs.count(exit->id) != 0;
  const DNSPlan plan = DNSPlanner::plan(DNSPass::planInput(
      internals_->enabledSessions(), exitEnabled ? exit.get() : nullptr,
      directs_.validDirectDomains(), directs_.directLookupServers(), state_.physical));
  return dnsPass_.apply(plan, internals_->all(),
                        exit ? std::optional<UUID>(exit->id) : std::nullopt, queue_->now());
}

// Sets the relay's upstream, direct zones and fast path anew on each call from the current state,
// so repeating it is harmless.
void TunnelEngine::updateDNSForwarder() {
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  DNSForwarding& dns = *environment_.dns;
  const bool inUse = exit && state_.enabledIDs.count(exit->id) != 0 &&
                     !connection_status::isFailure(exit->status()) && exits_->exitDNSRunning() &&
                     exit->dnsMode == ExitDNSMode::relay;
  // With the exit off, failed or in direct mode, all three are cleared, so none keeps values from
  // an earlier call.
  if (!inUse) {
    dns.setUpstream(std::nullopt);
    dns.setDirectZones({});
    directs_.closeFastPath();
    return;
  }
  // Without a tunnel interface the upstream is cleared, yet the direct zones are still set below.
  if (exit->utun()) {
    dns.setUpstream(DNSUpstream{exit->profile.dnsServerAddresses(), *exit->utun(), 53});
  } else {
    dns.setUpstream(std::nullopt);
  }
  const std::vector<DomainName> zones = directs_.zones();
  const std::vector<IPv4Address> servers = directs_.directLookupServers();
  std::optional<DNSUpstream> direct;
  if (state_.physical && !servers.empty())
    direct = DNSUpstream{servers, state_.physical->interface, 53};
  dns.setDirectZones(zones.empty() ? DNSDirectZones{} : DNSDirectZones{zones, direct});
  // The fast path also needs a router, but not a lookup server.
  if (!zones.empty() && state_.physical && state_.physical->router) {
    directs_.openFastPath(exit->id, *state_.physical);
  } else {
    directs_.closeFastPath();
  }
}

}  // namespace pelorin
