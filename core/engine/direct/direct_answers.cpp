// The answers the DNS relay gives for names of the direct-to-internet zones:
// on the relay's thread their fresh addresses are routed past the exit at
// once; on the engine's queue they are recorded, routed through the route
// pass, and any fast route the plan does not want is taken back.

#include <algorithm>
#include <set>

#include "core/engine/direct/direct_domains.h"
#include "core/engine/routes/route_pass.h"
#include "core/routing/route_planner.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The relay learns at most this many names below the direct zones.
constexpr std::size_t kDirectSubdomainLimit = 512;
// Answers waiting for the queue beyond this are dropped: only a blocked
// queue lets the list grow, and later answers bring the addresses again.
constexpr std::size_t kPendingDirectLimit = 1024;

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

std::set<IPv4Address> DirectDomains::routedHostAddresses() const {
  std::set<IPv4Address> routed;
  for (const auto& [spec, purpose] : host_.reconciler().installed) {
    if (spec.destination.prefixLength() == 32) routed.insert(spec.destination.address());
  }
  return routed;
}

void DirectDomains::acceptDirectAnswer(const DNSDirectAnswer& answer) {
  // On the relay's thread: the client's reply waits for this, so the routes
  // go in here, without the queue; only the two boxes are touched.
  const std::optional<DirectFastPath> fastPath = directFastPath_.get();
  if (pendingDirect_.get().size() >= kPendingDirectLimit) return;

  std::vector<RouteSpec> added;
  if (fastPath && fastPath->physical.router) {
    const IPv4Address router = *fastPath->physical.router;
    std::set<IPv4Address> seen;
    for (IPv4Address address : answer.addresses) {
      // A routed address keeps its route: the first route planned for a
      // destination wins, and it may carry it into a tunnel or block it.
      if (!seen.insert(address).second || fastPath->routed.contains(address) ||
          fastPath->physical.subnet.contains(address) || address == router ||
          !RoutePlanner::isDirectRoutable(address, fastPath->internalNetworks))
        continue;
      const RouteSpec spec{*IPv4Network::checked(address, 32), RouteSpec::Target::gateway(router)};
      if (!environment_.routes->add(spec).isOK()) continue;  // the queue's plan deals with it
      added.push_back(spec);
      directFastPath_.update([&](std::optional<DirectFastPath>& box) {
        if (box) box->routed.insert(address);
      });
    }
  }

  bool wasEmpty = false;
  pendingDirect_.update([&](std::vector<PendingDirectAnswer>& pending) {
    wasEmpty = pending.empty();
    pending.push_back({answer, std::move(added)});
  });
  if (!wasEmpty) return;  // the block posted for the batch takes this one too
  // This object lives as long as the engine that owns it.
  queue_->post([this, alive = host_.lifetime()] {
    if (std::shared_ptr<const void> engine = alive.lock()) handleDirectAnswer();
  });
}

void DirectDomains::handleDirectAnswer() {
  const std::optional<UUID> exitID = host_.exitID();
  const std::vector<PendingDirectAnswer> pending = pendingDirect_.take();
  if (pending.empty()) return;

  const bool exitTakesThem = exitID && host_.exitTakesDirectAnswers();
  const std::vector<DomainName> listed = zones();
  const std::vector<IPv4Network> internal = internalNetworksForExit();
  const std::optional<PhysicalNetwork>& physical = state_.physical;
  const TimePoint now = environment_.clock();

  bool newAddress = false;
  bool changed = false;
  for (const PendingDirectAnswer& item : pending) {
    const DNSDirectAnswer& answer = item.answer;
    const std::optional<DomainName> name = DomainName::parse(answer.name);
    if (!exitTakesThem || !name || !isInZone(*name, answer.zone) ||
        std::find(listed.begin(), listed.end(), answer.zone) == listed.end())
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
        logs_->appendConnection(*exitID,
                                tr("Пелорин: прямо в интернет: %@ → %@ через роутер, мимо выхода",
                                   name->value(), address.text()));
      } else if (!(physical && physical->subnet.contains(address)) &&
                 !RoutePlanner::isDirectRoutable(address, internal)) {
        logs_->appendConnection(*exitID,
                                tr("Пелорин: прямо в интернет: %@ → %@ не через роутер: адрес не "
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
  // At once: the fast-path routes the pass did not adopt are deleted below.
  if (newAddress)
    changes_.applyRoutesNow(std::nullopt, RoutePass::routesWithCheckOn(state_, host_.exitID()));

  for (const PendingDirectAnswer& item : pending) {
    for (const RouteSpec& spec : item.added) {
      if (!host_.reconciler().installed.contains(spec)) environment_.routes->deleteRoute(spec);
    }
  }

  if (changed) changes_.requestPublish();
}

void DirectDomains::openFastPath(const UUID& exitID, const PhysicalNetwork& physical) {
  directFastPath_.set(
      DirectFastPath{exitID, physical, internalNetworksForExit(), routedHostAddresses()});
}

void DirectDomains::closeFastPath() {
  directFastPath_.set(std::nullopt);
}

void DirectDomains::routesChanged() {
  const std::set<IPv4Address> routed = routedHostAddresses();
  directFastPath_.update([&](std::optional<DirectFastPath>& fastPath) {
    if (fastPath) fastPath->routed = routed;
  });
}

}  // namespace pelorin
