// The snapshot clients read: built from the engine's state on its queue,
// then stored whole under the snapshot lock.

#include <algorithm>
#include <set>

#include "core/base/civil_time.h"
#include "core/base/text_trimming.h"
#include "core/config/direct_list.h"
#include "core/engine/tunnel_engine.h"
#include "core/log/log_redaction.h"
#include "core/protocol/configuration_digest.h"
#include "core/routing/route_planner.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The entry of a profile that has no session: everything not set here keeps its default, and the
// ping stays hidden until a connected session supplies one.
SessionSnapshot baseSnapshot(const UUID& id, ProfileKind kind, bool enabled) {
  SessionSnapshot snapshot;
  snapshot.id = id;
  snapshot.kind = kind;
  snapshot.enabled = enabled;
  snapshot.ping = PingState::hidden();
  return snapshot;
}

// The address the TCP probe of the profile reaches: its own probe address,
// else the first of its networks (the address itself for a /32, else the
// first host after the network's address).
std::optional<IPv4Address> snapshotProbeTarget(const InternalProfile& profile) {
  // An own address that is blank or does not parse is not an error; the networks are tried
  // instead.
  if (std::optional<IPv4Address> own =
          IPv4Address::parse(trimText(profile.tcpProbeAddress, Trim::whitespace)))
    return own;
  std::vector<IPv4Network> networks = profile.networks();
  if (networks.empty()) return std::nullopt;
  const IPv4Network& first = networks.front();
  if (first.prefixLength() == 32) return first.address();
  return IPv4Address{first.address().value + 1};
}

}  // namespace

// The swap runs on the engine's queue, so it cannot fall into the middle of a publish there. The
// call waits for it, which is why capturing the local observer by reference works.
void TunnelEngine::setSnapshotObserver(SnapshotObserver observer) {
  queue_->runSync([&] { snapshotObserver_ = std::move(observer); });
}

void TunnelEngine::publish() {
  EngineSnapshot snapshot = makeSnapshot();
  // Without an observer the snapshot can be moved into the store. With one it is stored as a copy
  // first, so an observer that reads the published snapshot already finds this one.
  if (!snapshotObserver_) {
    storePublished(std::move(snapshot));
    return;
  }
  storePublished(snapshot);
  snapshotObserver_(snapshot);
}

namespace {

// The overloads below build on this one, each handling a container of texts; an empty optional
// stays empty.
void reword(std::string& text, AppLanguage from, AppLanguage to) {
  text = L10n::reword(text, from, to);
}

void reword(std::optional<std::string>& text, AppLanguage from, AppLanguage to) {
  if (text) reword(*text, from, to);
}

void reword(std::vector<std::string>& texts, AppLanguage from, AppLanguage to) {
  for (std::string& text : texts) reword(text, from, to);
}

void reword(DomainResolution& resolution, AppLanguage from, AppLanguage to) {
  reword(resolution.lastDetail, from, to);
}

}  // namespace

// Sessions and resolutions hold finished sentences, not keys, so a change of language has to
// rewrite them in place. A new field that stores such text must be added here, or it stays in the
// old language. Nothing is published here, so the stored snapshot keeps its wording until the next
// publish.
void TunnelEngine::rewordTexts(AppLanguage from, AppLanguage to) {
  if (from == to) return;
  for (auto& [id, session] : internals_->all()) {
    reword(session.detail, from, to);
    reword(session.dnsWarning, from, to);
    reword(session.warnings, from, to);
    for (auto& [domain, resolution] : session.domains) reword(resolution, from, to);
  }
  if (const std::shared_ptr<ExitSession>& exit = exits_->current()) {
    reword(exit->detail, from, to);
    reword(exit->dnsWarning, from, to);
    reword(exit->warnings, from, to);
  }
  reword(proxyWarning_, from, to);
  for (auto& [domain, resolution] : directDomains_) reword(resolution, from, to);
  for (auto& [name, subdomain] : directSubdomains_) reword(subdomain.resolution, from, to);
}

// Reads the engine's state without changing it and must run where that state is stable, on the
// queue. Sessions follow the configuration's order, internal profiles before exits, and a profile
// without a running session still gets an entry.
EngineSnapshot TunnelEngine::makeSnapshot() const {
  // Read once, so the creation time and the pause text below refer to the same moment.
  const TimePoint now = environment_.clock();
  EngineSnapshot snapshot;
  snapshot.generatedAt = now;
  snapshot.helperVersion = version_;

  for (const InternalProfile& profile : configuration_.profiles) {
    SessionSnapshot entry =
        baseSnapshot(profile.id, ProfileKind::internal, enabledIDs_.contains(profile.id));
    auto found = internals_->all().find(profile.id);
    if (found != internals_->all().end()) {
      const InternalSession& session = found->second;
      const bool connected = session.status == ConnectionStatus::connected;
      entry.status = session.status;
      // Uptime and ping are copied only while connected, so values left over from an earlier
      // connection never reach clients.
      if (connected) {
        entry.connectedSince = session.uptime.connectedSince;
        entry.ping = session.ping;
      }
      entry.attempts = session.attempts;
      entry.nextAttempt = session.retryAt();
      entry.interface = session.tunnelInterface();
      if (session.gatewayAddresses) entry.tunnelAddress = session.gatewayAddresses->tunnelAddress;
      entry.dnsServer = session.effectiveDNSServer();
      if (connected) {
        // The DNS server counts as the gateway only when isOffLink holds for it on the physical
        // network. If it does not, or there is no DNS server, the probe address takes its place.
        if (entry.dnsServer && RoutePlanner::isOffLink(*entry.dnsServer, physical_)) {
          entry.gateway = entry.dnsServer;
        } else {
          entry.gateway = snapshotProbeTarget(session.profile);
        }
      }
      entry.serverAddress = session.serverAddress;
      // The session's own detail wins, and the DNS warning shows only when there is none. For an
      // exit the DNS warning joins the warnings instead.
      entry.detail = session.detail ? session.detail : session.dnsWarning;
      entry.warnings = session.warnings;
      // Every valid domain is listed, also one that has no resolution yet; it then has no
      // addresses and no problem.
      for (const DomainName& domain : session.profile.validDomains())
        entry.domains.push_back(sessionDomainStatus(domain, session));
      if (session.certificate) {
        entry.certificateSHA256 = session.certificate->sha256;
        entry.certificateSubject = session.certificate->subject;
        entry.certificateIssuer = session.certificate->issuer;
      }
      if (connected && session.gatewaySilent)
        entry.silenceNote = internals_->gatewaySilenceNote(session);
      if (session.status == ConnectionStatus::paused) {
        // Replaces the detail set above with a text worded for this moment in the local time zone.
        // If the pause has already been removed, the earlier detail stays.
        if (auto pause = gatewayPauses_.find(profile.id); pause != gatewayPauses_.end()) {
          entry.pause = pause->second;
          entry.detail = pause->second.detailText(now, TimeZone::local());
        }
      }
      entry.kickedAt = session.kickedAt;
      // True only for a connected session that has a traffic baseline, has seen no traffic yet and
      // has the tunnel traffic check switched on for this profile.
      entry.awaitingTraffic = connected && !session.trafficSeen && session.trafficBaseline() &&
                              isCheckEnabled(CheckKind::tunnelTraffic, profile.id);
    }
    snapshot.sessions.push_back(std::move(entry));
  }

  for (const ExitProfile& profile : configuration_.exits) {
    SessionSnapshot entry =
        baseSnapshot(profile.id, ProfileKind::exit, enabledIDs_.contains(profile.id));
    // Only one exit can be current, so the other exits appear with the base values alone.
    if (exits_->current() && exits_->current()->id == profile.id) {
      const ExitSession& session = *exits_->current();
      const bool connected = session.status == ConnectionStatus::connected;
      entry.status = session.status;
      if (connected) {
        entry.connectedSince = session.uptime.connectedSince;
        entry.externalIPv4 = session.externalIPv4;
      }
      entry.attempts = session.attempts;
      entry.nextAttempt = session.retryAt();
      entry.interface = session.utun();
      entry.tunnelAddress = session.profile.tunnelIPv4();
      entry.serverAddress = session.endpoint;
      entry.detail = session.detail;
      entry.warnings = session.warnings;
      // Appended to the snapshot's copy, so the session's own list does not grow with each
      // publish.
      if (session.dnsWarning) entry.warnings.push_back(*session.dnsWarning);
      entry.lastHandshake = session.lastHandshake;
      entry.exitDNS = session.dnsMode;
    }
    snapshot.sessions.push_back(std::move(entry));
  }

  snapshot.directDomains = directDomainStatuses();
  snapshot.physical = physical_;
  for (const KernelRoute& route : foreignFullTunnel_)
    snapshot.foreignFullTunnel.push_back(route.label + " → " + route.interface);
  snapshot.proxyWarning = proxyWarning_;

  for (const InternalProfile& profile : configuration_.profiles) {
    auto found = secrets_.internals.find(profile.id);
    // No stored entry and an empty password count the same: the profile is reported as lacking its
    // secret. Exits are judged by their private key in the same way.
    if (found == secrets_.internals.end() || found->second.password.empty())
      snapshot.missingSecrets.push_back(profile.id);
  }
  for (const ExitProfile& profile : configuration_.exits) {
    auto found = secrets_.exits.find(profile.id);
    if (found == secrets_.exits.end() || found->second.privateKey.empty())
      snapshot.missingSecrets.push_back(profile.id);
  }

  snapshot.configurationDigest = digest(configuration_);

  for (const auto& [id, session] : internals_->all()) {
    if (session.staleRemote) snapshot.staleProfiles.push_back(id);
  }
  if (exits_->current() && exits_->current()->staleRemote)
    snapshot.staleProfiles.push_back(exits_->current()->id);
  // Sorted by text, so the list does not depend on the order of the session map or on the exit
  // being added last.
  std::sort(snapshot.staleProfiles.begin(), snapshot.staleProfiles.end(),
            [](const UUID& a, const UUID& b) { return a.text() < b.text(); });
  // The check results as the watchdog log shows them: without a password or key.
  const std::vector<std::string> hidden = logs_->redactions();
  // Only the copy in the snapshot is redacted; the check log itself keeps its signatures
  // unchanged.
  for (const auto& [key, state] : checkLog_.entries())
    snapshot.checkLog.emplace(
        key, CheckLogState{LogRedaction::apply(state.signature, hidden), state.loggedAt});
  return snapshot;
}

namespace {

// The set has already removed duplicates and put the addresses in ascending order.
DomainStatus statusOf(const std::string& name, std::set<IPv4Address> addresses,
                      const DomainResolution* resolution) {
  DomainStatus status;
  status.name = name;
  status.addresses.assign(addresses.begin(), addresses.end());
  // A name that was never looked up has no last status and so shows no problem. After a failed
  // lookup the detail appears beside any addresses that are still kept.
  if (resolution && resolution->lastStatus && *resolution->lastStatus != DNSLookup::Status::ok)
    status.problem = resolution->lastDetail;
  return status;
}

}  // namespace

std::vector<DomainStatus> TunnelEngine::directDomainStatuses() const {
  std::vector<DomainStatus> statuses;
  std::set<DomainName> listed;
  for (const std::string& text : lowercasedValidDomains(configuration_.directList.domains)) {
    std::optional<DomainName> domain = DomainName::parse(text);
    // Entries that do not parse are skipped, and a repeated domain keeps only its first place in
    // the list.
    if (!domain || !listed.insert(*domain).second) continue;
    std::set<IPv4Address> addresses;
    const DomainResolution* resolution = nullptr;
    if (auto found = directDomains_.find(*domain); found != directDomains_.end()) {
      resolution = &found->second;
      for (const IPv4Address& address : resolution->addresses()) addresses.insert(address);
    }
    for (const auto& [name, subdomain] : directSubdomains_) {
      if (subdomain.zone != *domain) continue;
      for (const IPv4Address& address : subdomain.resolution.addresses()) addresses.insert(address);
    }
    statuses.push_back(statusOf(domain->value(), std::move(addresses), resolution));
  }
  return statuses;
}

// The counterpart for a session's domain, which uses that session's resolution alone and adds no
// subdomains.
DomainStatus TunnelEngine::sessionDomainStatus(const DomainName& domain,
                                               const InternalSession& session) const {
  std::set<IPv4Address> addresses;
  const DomainResolution* resolution = nullptr;
  if (auto found = session.domains.find(domain); found != session.domains.end()) {
    resolution = &found->second;
    for (const IPv4Address& address : resolution->addresses()) addresses.insert(address);
  }
  return statusOf(domain.value(), std::move(addresses), resolution);
}

}  // namespace pelorin
