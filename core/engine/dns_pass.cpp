// The DNS passes that keep DNS settings in line with what runs: per-domain
// DNS, the relay's upstream and direct zones, and the proxy exceptions;
// and name resolution through the physical network.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/tunnel_engine.h"
#include "core/routing/proxy_bypass.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The limit handed to each query. Servers are asked one after another, so three that each use it
// up take about 6 s.
constexpr double kPhysicalQuerySeconds = 2.0;

}  // namespace

// Builds the list with at most one entry per domain: the first to claim a domain keeps it.
// Sessions come before the direct list, so a domain in both goes to the session's DNS server, and
// between two sessions the earlier one in enabledSessions() wins.
std::vector<SplitDNSEntry> TunnelEngine::wantedSplitEntries() const {
  std::vector<SplitDNSEntry> wanted;
  auto add = [&](SplitDNSEntry entry) {
    if (std::none_of(wanted.begin(), wanted.end(),
                     [&](const SplitDNSEntry& held) { return held.domain == entry.domain; }))
      wanted.push_back(std::move(entry));
  };
  // The internal sessions' domains go to their DNS server on their link.
  for (const InternalSession* session : internals_->enabledSessions()) {
    // An entry needs the link and the server, both dereferenced or passed on below, and routes
    // that are already active.
    if (!session->routesActive || !session->tunnelInterface || !session->resolverDNS) continue;
    for (const DomainName& domain : session->profile.validDomains())
      add({domain,
           {*session->resolverDNS},
           ResolverFile::Owner::profile(session->id),
           session->tunnelInterface});
  }
  // Direct-list entries while the exit runs with direct DNS; in relay mode
  // the relay answers the direct zones itself.
  const std::vector<IPv4Address> servers = directLookupServers();
  // The servers come from physical_ and are empty without it; the test of physical_ itself guards
  // the interface read inside the loop.
  if (exits_->current() && enabledIDs_.count(exits_->current()->id) != 0 &&
      !connection_status::isFailure(exits_->current()->status) &&
      exits_->current()->systemApplied && exits_->current()->dnsMode == ExitDNSMode::direct &&
      physical_ && !servers.empty()) {
    for (const std::string& name : validDirectDomains()) {
      if (std::optional<DomainName> domain = DomainName::parse(name))
        add({*domain, servers, ResolverFile::Owner::directList(), physical_->interface});
    }
  }
  return wanted;
}

void TunnelEngine::applySplitDNS() {
  applySplitDNSReport();
}

// One pass: the relay is updated first, then the sessions' warnings, then missing entries are
// written and unwanted ones removed. The fields it keeps between passes decide what counts as a
// rewrite, which error was already logged and when removal was last tried.
TunnelEngine::SplitDNSReport TunnelEngine::applySplitDNSReport() {
  SplitDNSReport report;
  noteSystemChange();
  updateDNSForwarder();
  SplitDNSManaging& splitDNS = *environment_.splitDNS;
  const std::optional<std::string> reason = splitDNS.unavailableReason();
  const std::vector<SplitDNSEntry> wanted = wantedSplitEntries();
  // The connection log of an entry's owner: its profile, or the exit for
  // the direct list.
  auto ownerLog = [&](const SplitDNSEntry& entry, const std::string& line) {
    if (const std::optional<UUID>& id = entry.owner.profileID()) {
      logs_->appendConnection(*id, line);
    } else if (exits_->current()) {
      logs_->appendConnection(exits_->current()->id, line);
    }
  };

  // The back end's reason it cannot serve, shown with the sessions that
  // want an entry.
  if (reason != splitDNSWarning_) {
    // The old text has to go from the sessions before splitDNSWarning_ changes, since warnings are
    // found by their exact text and the old one would otherwise stay behind.
    if (splitDNSWarning_) {
      for (auto& [id, session] : internals_->all()) std::erase(session.warnings, *splitDNSWarning_);
    }
    splitDNSWarning_ = reason;
  }
  if (reason) {
    std::set<UUID> owners;
    for (const SplitDNSEntry& entry : wanted)
      if (entry.owner.profileID()) owners.insert(*entry.owner.profileID());
    for (auto& [id, session] : internals_->all()) {
      // Testing for the text first keeps the warning from being added and logged again on each
      // pass while the reason lasts.
      const bool holds = std::find(session.warnings.begin(), session.warnings.end(), *reason) !=
                         session.warnings.end();
      if (owners.contains(id) && !holds) {
        session.warnings.push_back(*reason);
        logs_->appendConnection(id, tr("Пелорин: %@", *reason));
      } else if (!owners.contains(id) && holds) {
        // This session wants no entry any more, for example because its routes went down, so the
        // reason no longer concerns it.
        std::erase(session.warnings, *reason);
      }
    }
  }

  if (!wanted.empty() && !reason) {
    splitDNS.prepare();
    const SplitDNSTexts texts = splitDNS.texts();
    for (const SplitDNSEntry& entry : wanted) {
      SplitDNSState state = splitDNS.state(entry.domain);
      if (splitDNS.isApplied(entry, state)) {
        // An entry found already as wanted is counted as written too. If it later vanishes,
        // writing it again is reported as a rewrite, and any earlier failure is forgotten.
        writtenResolvers_.insert(entry.domain);
        splitDNSFailures_.erase(entry.domain);
        continue;
      }
      // Something else holds the domain: its location is reported and the entry is neither written
      // nor noted as written here.
      if (state.kind == SplitDNSState::Kind::foreign) {
        report.foreignLocations.push_back(splitDNS.location(entry.domain));
        continue;
      }
      // Worked out before the insert below, which would make it true for each write. An entry of
      // ours with other contents also counts, even if this object has no record of writing it.
      const bool again =
          writtenResolvers_.contains(entry.domain) || state.kind == SplitDNSState::Kind::ours;
      if (std::optional<std::string> error = splitDNS.apply(entry)) {
        // The lookup creates an empty text for a domain without a failure, so a first error with
        // any text differs and is logged. The same error on the next pass is not, though the write
        // is still tried.
        if (splitDNSFailures_[entry.domain] != *error)
          ownerLog(entry,
                   tr("Пелорин: %@ не записан: %@", splitDNS.location(entry.domain), *error));
        splitDNSFailures_[entry.domain] = *error;
        continue;
      }
      writtenResolvers_.insert(entry.domain);
      splitDNSFailures_.erase(entry.domain);
      if (again) report.rewritten.push_back(entry);
      ownerLog(entry, texts.appliedReport(entry.domain.value(),
                                          joinText(entry.nameservers, ", ",
                                                   [](IPv4Address a) { return a.description(); })));
    }
  }
  // Entries nobody wants any more go at once while the back end serves.
  // While it cannot, they are still tried, at most once every 300 s: a back
  // end that comes back is cleaned up, and one that stays away costs no
  // failure line per pass.
  std::set<DomainName> stale(writtenResolvers_.begin(), writtenResolvers_.end());
  // The back end's list adds entries this object has no memory of. With a and b written, b and c
  // listed and only b wanted, a and c are stale.
  for (const DomainName& domain : splitDNS.entries()) stale.insert(domain);
  for (const SplitDNSEntry& entry : wanted) stale.erase(entry.domain);
  const Instant now = queue_->now();
  // While a reason lasts, the first pass tries at once; after a try at 0 s, a pass at 290 s skips
  // and one at 300 s tries again. A skipped try leaves stale whole, so removal stays pending.
  if (!reason || !splitDNSRemovalAt_ ||
      Seconds(now - *splitDNSRemovalAt_).count() >= kSplitDNSRemovalRetrySeconds) {
    splitDNSRemovalAt_ = now;
    for (const DomainName& domain : stale) {
      splitDNS.remove(domain);
      // Forgotten whether or not the removal worked: an entry that is still there comes back into
      // stale through entries() on the next pass.
      writtenResolvers_.erase(domain);
      splitDNSFailures_.erase(domain);
    }
    // The list is read again to see what really went; only domains still in it stay in stale and
    // keep removal pending.
    const std::vector<DomainName> left = splitDNS.entries();
    std::erase_if(stale, [&](const DomainName& domain) {
      return std::find(left.begin(), left.end(), domain) == left.end();
    });
  }
  // An entry still to take away keeps the watchdog running (timersWanted),
  // also with nothing on, so that its next try comes.
  splitDNSRemovalPending_ = !stale.empty();
  return report;
}

// Brings the relay's upstream, its direct zones and the fast path in line with the exit. Each path
// through the method sets all three, so no value of an earlier exit or network is left over.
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
    // Without a tunnel interface there is nothing to send upstream queries through, but the direct
    // zones below are still set.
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
  // Stays empty without a usable physical server; the zones are then still handed over, with no
  // upstream of their own.
  if (physical_ && !servers.empty()) direct = DNSUpstream{servers, physical_->interface, 53};
  dns.setDirectZones(zones.empty() ? DNSDirectZones{} : DNSDirectZones{zones, direct});
  // The fast path holds copies of the network, internal networks and routed hosts, so it is built
  // anew here and needs a router to send to.
  if (!zones.empty() && physical_ && physical_->router) {
    directFastPath_.set(
        DirectFastPath{exit->id, *physical_, internalNetworksForExit(), routedHostAddresses()});
  } else {
    directFastPath_.set(std::nullopt);
  }
}

// Collects the domains of everything whose routes are active and passes them to ProxyBypass.
// Unless forced, it returns early when the entries are unchanged and the last check is younger
// than kProxyRecheckSeconds.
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
  // ProxyBypass::apply receives ledger_ itself and may change it; this copy shows at the end
  // whether there is something to save.
  const Ledger copy = ledger_;
  // Without a proxy back end (Linux) the outcome is empty.
  ProxyBypass::Outcome outcome =
      ProxyBypass::apply(entries, *environment_.settings, ledger_, [this] { return saveLedger(); });
  // Noted whatever the outcome, so a run that ended in a warning also waits for the recheck
  // interval unless forced or the entries change.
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
  // A lasting warning is logged once. Its end is stored without a record, so the same text is
  // logged again if it returns.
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

// Keeps the network's order and drops duplicates, the zero address and loopback, which means this
// machine and not a server on that network.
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

// Returns an address or an error text. A blank name gives neither, so a caller cannot take a
// missing error for success.
std::pair<std::optional<IPv4Address>, std::optional<std::string>>
TunnelEngine::resolveViaPhysicalDNS(const std::string& name) {
  const std::string trimmed(trimText(name, Trim::whitespace));
  if (trimmed.empty()) return {std::nullopt, std::nullopt};
  // An address typed as such is returned before the network is looked at, so it works without a
  // physical network.
  if (std::optional<IPv4Address> address = IPv4Address::parse(trimmed))
    return {address, std::nullopt};
  if (!physical_) return {std::nullopt, tr("нет физической сети (Wi-Fi или Ethernet)")};
  const std::vector<IPv4Address> servers = directLookupServers();
  if (servers.empty()) return {std::nullopt, tr("у физической сети нет DNS")};
  // Each query overwrites the last, so after the loop this holds the first answer or, if none
  // answered, the last server's failure. The check above ensures at least one query.
  DNSLookup lookup;
  for (IPv4Address server : servers) {
    lookup = environment_.network->queryDNS(trimmed, server, physical_->interface,
                                            kPhysicalQuerySeconds);
    if (lookup.answered()) break;
  }
  switch (lookup.status) {
    case DNSLookup::Status::ok:
      // front() needs a non-empty list; a success without addresses gets the same text as
      // noAddresses.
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
