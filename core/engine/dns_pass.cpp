// The DNS passes that keep DNS settings in line with what runs: the plan
// of per-domain DNS handed to the engine's DNS pass, the relay's upstream
// and direct zones, and the proxy exceptions; and name resolution through
// the physical network.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/tunnel_engine.h"
#include "core/routing/dns_planner.h"
#include "core/routing/proxy_bypass.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kPhysicalQuerySeconds = 2.0;

}  // namespace

DNSPass::Report TunnelEngine::applySplitDNS() {
  updateDNSForwarder();
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  const bool exitEnabled = exit && enabledIDs_.count(exit->id) != 0;
  const DNSPlan plan = DNSPlanner::plan(
      DNSPass::planInput(internals_->enabledSessions(), exitEnabled ? exit.get() : nullptr,
                         validDirectDomains(), directLookupServers(), physical_));
  return dnsPass_.apply(plan, internals_->all(),
                        exit ? std::optional<UUID>(exit->id) : std::nullopt, queue_->now());
}

void TunnelEngine::updateDNSForwarder() {
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  DNSForwarding& dns = *environment_.dns;
  const bool inUse = exit && enabledIDs_.count(exit->id) != 0 &&
                     !connection_status::isFailure(exit->status) && exits_->exitDNSRunning() &&
                     exit->dnsMode == ExitDNSMode::relay;
  if (!inUse) {
    dns.setUpstream(std::nullopt);
    dns.setDirectZones({});
    directFastPath_.set(std::nullopt);
    return;
  }
  if (exit->utun) {
    dns.setUpstream(DNSUpstream{exit->profile.dnsServerAddresses(), *exit->utun, 53});
  } else {
    dns.setUpstream(std::nullopt);
  }
  std::vector<DomainName> zones;
  for (const std::string& name : validDirectDomains()) {
    std::optional<DomainName> domain = DomainName::parse(name);
    if (domain && std::find(zones.begin(), zones.end(), *domain) == zones.end())
      zones.push_back(*domain);
  }
  const std::vector<IPv4Address> servers = directLookupServers();
  std::optional<DNSUpstream> direct;
  if (physical_ && !servers.empty()) direct = DNSUpstream{servers, physical_->interface, 53};
  dns.setDirectZones(zones.empty() ? DNSDirectZones{} : DNSDirectZones{zones, direct});
  if (!zones.empty() && physical_ && physical_->router) {
    directFastPath_.set(
        DirectFastPath{exit->id, *physical_, internalNetworksForExit(), routedHostAddresses()});
  } else {
    directFastPath_.set(std::nullopt);
  }
}

void TunnelEngine::applyProxyBypass(bool force) {
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  std::vector<std::string> domains;
  auto add = [&](const std::string& domain) {
    if (std::find(domains.begin(), domains.end(), domain) == domains.end())
      domains.push_back(domain);
  };
  for (const InternalSession* session : internals_->enabledSessions()) {
    if (!session->routesActive) continue;
    for (const DomainName& domain : session->profile.validDomains()) add(domain.value());
  }
  if (exit && enabledIDs_.count(exit->id) != 0 && exit->routesActive)
    for (const std::string& domain : validDirectDomains()) add(domain);
  const std::vector<std::string> entries = ProxyBypass::domainEntries(domains);
  const Instant now = queue_->now();
  if (!force && entries == proxyEntries_ && lastProxyCheck_ &&
      Seconds(now - *lastProxyCheck_).count() < kProxyRecheckSeconds)
    return;
  const Ledger copy = ledger_;
  // Without a proxy back end (Linux) the outcome is empty.
  ProxyBypass::Outcome outcome =
      ProxyBypass::apply(entries, *environment_.settings, ledger_, [this] { return saveLedger(); });
  lastProxyCheck_ = now;
  proxyEntries_ = entries;
  if (!outcome.log.empty()) {
    WatchdogRecord record;
    record.time = environment_.clock();
    record.ok = true;
    record.profileName = "—";
    record.check = tr("Прокси");
    record.result = joinText(outcome.log, "; ");
    record.action = tr("изменены исключения прокси");
    logs_->appendWatchdog(record);
  }
  if (outcome.warning != proxyWarning_) {
    proxyWarning_ = outcome.warning;
    if (proxyWarning_) {
      WatchdogRecord record;
      record.time = environment_.clock();
      record.ok = false;
      record.profileName = "—";
      record.check = tr("Прокси");
      record.result = *proxyWarning_;
      record.action = tr("обход не добавлен");
      logs_->appendWatchdog(record);
    }
  }
  if (!(ledger_ == copy)) saveLedger();
}

std::vector<IPv4Address> TunnelEngine::directLookupServers() const {
  std::vector<IPv4Address> servers;
  if (!physical_) return servers;
  for (IPv4Address server : physical_->dnsServers) {
    if (server.value == 0 || server.isLoopback()) continue;
    if (std::find(servers.begin(), servers.end(), server) == servers.end())
      servers.push_back(server);
  }
  return servers;
}

std::pair<std::optional<IPv4Address>, std::optional<std::string>>
TunnelEngine::resolveViaPhysicalDNS(const std::string& name) {
  const std::string trimmed(trimText(name, Trim::whitespace));
  if (trimmed.empty()) return {std::nullopt, std::nullopt};
  if (std::optional<IPv4Address> address = IPv4Address::parse(trimmed))
    return {address, std::nullopt};
  if (!physical_) return {std::nullopt, tr("нет физической сети (Wi-Fi или Ethernet)")};
  const std::vector<IPv4Address> servers = directLookupServers();
  if (servers.empty()) return {std::nullopt, tr("у физической сети нет DNS")};
  DNSLookup lookup;
  for (IPv4Address server : servers) {
    lookup = environment_.network->queryDNS(trimmed, server, physical_->interface,
                                            kPhysicalQuerySeconds);
    if (lookup.answered()) break;
  }
  switch (lookup.status) {
    case DNSLookup::Status::ok:
      if (!lookup.addresses.empty()) return {lookup.addresses.front(), std::nullopt};
      return {std::nullopt, tr("у имени %@ нет IPv4-адреса", trimmed)};
    case DNSLookup::Status::nxdomain:
      return {std::nullopt, tr("имя %@ не найдено", trimmed)};
    case DNSLookup::Status::noAddresses:
      return {std::nullopt, tr("у имени %@ нет IPv4-адреса", trimmed)};
    default:
      return {std::nullopt, tr("DNS физической сети не ответил на %@", trimmed)};
  }
}

}  // namespace pelorin
