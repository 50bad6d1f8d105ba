// The answers the DNS relay gives for names of the direct-to-internet zones,
// taken in on the engine's queue: their addresses are recorded, routed past
// the exit through the route pass, and any fast route the plan does not want
// is taken back.

#include <algorithm>
#include <set>

#include "core/engine/tunnel_engine.h"
#include "core/routing/route_planner.h"
#include "core/status/connection_status.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The relay learns at most this many names below the direct zones.
constexpr std::size_t kDirectSubdomainLimit = 512;

bool addedRouteFor(const std::vector<RouteSpec>& added, IPv4Address address) {
  return std::any_of(added.begin(), added.end(), [&](const RouteSpec& spec) {
    return spec.destination.address() == address && spec.destination.prefixLength() == 32;
  });
}

// The name is the zone or lies below it.
bool isInZone(const DomainName& name, const DomainName& zone) {
  const std::string& text = name.value();
  const std::string& suffix = zone.value();
  return text == suffix || (text.size() > suffix.size() &&
                            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                            text[text.size() - suffix.size() - 1] == '.');
}

}  // namespace

void TunnelEngine::handleDirectAnswer() {
  const std::vector<PendingDirectAnswer> pending = pendingDirect_.take();
  if (pending.empty()) return;

  const bool exitTakesThem = exit_ && enabledIDs_.contains(exit_->id) &&
                             !connection_status::isFailure(exit_->status) && exitDNSRunning_;
  std::vector<DomainName> zones;
  for (const std::string& text : validDirectDomains()) {
    std::optional<DomainName> zone = DomainName::parse(text);
    if (zone && std::find(zones.begin(), zones.end(), *zone) == zones.end()) zones.push_back(*zone);
  }
  const std::vector<IPv4Network> internal = internalNetworksForExit();
  const TimePoint now = environment_.clock();

  bool newAddress = false;
  bool changed = false;
  for (const PendingDirectAnswer& item : pending) {
    const DNSDirectAnswer& answer = item.answer;
    const std::optional<DomainName> name = DomainName::parse(answer.name);
    if (!exitTakesThem || !name || !isInZone(*name, answer.zone) ||
        std::find(zones.begin(), zones.end(), answer.zone) == zones.end())
      continue;  // its fast routes are taken back below

    DomainResolution* resolution = nullptr;
    if (*name == answer.zone) {
      resolution = &directDomains_[answer.zone];
    } else {
      auto [entry, inserted] =
          directSubdomains_.try_emplace(*name, DirectSubdomain{answer.zone, {}, now});
      entry->second.zone = answer.zone;
      entry->second.lastSeen = now;
      resolution = &entry->second.resolution;
      if (inserted) changed = true;
    }
    const std::vector<IPv4Address> before = resolution->addresses();
    resolution->mergeAnswer(answer.addresses, answer.ttl, now);
    if (resolution->addresses() != before) changed = true;

    std::set<IPv4Address> seen;
    for (IPv4Address address : answer.addresses) {
      if (!seen.insert(address).second ||
          std::find(before.begin(), before.end(), address) != before.end())
        continue;
      newAddress = true;
      if (addedRouteFor(item.added, address)) {
        exitLog(exit_->id, tr("Пелорин: прямо в интернет: %@ → %@ через роутер, мимо выхода",
                              name->value(), address.text()));
      } else if (!(physical_ && physical_->subnet.contains(address)) &&
                 !RoutePlanner::isDirectRoutable(address, internal)) {
        exitLog(exit_->id, tr("Пелорин: прямо в интернет: %@ → %@ не через роутер: адрес не "
                              "публичный или из сети внутреннего подключения",
                              name->value(), address.text()));
      }
    }
  }

  // The names seen longest ago go first; on equal times, the smaller name.
  while (directSubdomains_.size() > kDirectSubdomainLimit) {
    auto oldest = std::min_element(
        directSubdomains_.begin(), directSubdomains_.end(),
        [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
    directSubdomains_.erase(oldest);
    changed = true;
  }

  // The plan now holds the new addresses: the reconciler adopts the fast
  // routes and adds the rest, and verifying puts back a route that a race
  // with the fast path displaced.
  if (newAddress) applyRoutes(std::nullopt, routesWithCheckOn());

  for (const PendingDirectAnswer& item : pending) {
    for (const RouteSpec& spec : item.added) {
      if (!reconciler_.installed.contains(spec)) environment_.routes->deleteRoute(spec);
    }
  }

  if (changed) publish();
}

}  // namespace pelorin
