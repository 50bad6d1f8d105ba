// The snapshot clients read: built from the engine's state on its queue,
// then stored whole under the snapshot lock.

#include <algorithm>
#include <set>

#include "core/base/civil_time.h"
#include "core/base/text_trimming.h"
#include "core/config/direct_list.h"
#include "core/engine/publish/engine_publisher.h"
#include "core/log/log_redaction.h"
#include "core/protocol/configuration_digest.h"
#include "core/routing/route_planner.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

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

namespace {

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

void EnginePublisher::rewordTexts(AppLanguage from, AppLanguage to) {
  if (from == to) return;
  KeptTexts kept = host_.keptTexts();
  for (auto& [id, session] : kept.internals) {
    reword(session.detail, from, to);
    reword(session.dnsWarning, from, to);
    reword(session.warnings, from, to);
    for (auto& [domain, resolution] : session.domains) reword(resolution, from, to);
  }
  if (ExitSession* exit = kept.exit) {
    reword(exit->detail, from, to);
    reword(exit->dnsWarning, from, to);
    reword(exit->warnings, from, to);
  }
  kept.proxy.rewordTexts(from, to);
  kept.direct.rewordTexts(from, to);
}

EngineSnapshot EnginePublisher::makeSnapshot() const {
  const SnapshotSources in = host_.snapshotSources();
  const TimePoint now = environment_.clock();
  EngineSnapshot snapshot;
  snapshot.generatedAt = now;
  snapshot.helperVersion = version_;

  for (const InternalProfile& profile : in.configuration.profiles) {
    SessionSnapshot entry =
        baseSnapshot(profile.id, ProfileKind::internal, in.enabledIDs.contains(profile.id));
    auto found = in.internals.find(profile.id);
    if (found != in.internals.end()) {
      const InternalSession& session = found->second;
      const bool connected = session.status() == ConnectionStatus::connected;
      entry.status = session.status();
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
        if (entry.dnsServer && RoutePlanner::isOffLink(*entry.dnsServer, in.physical)) {
          entry.gateway = entry.dnsServer;
        } else {
          entry.gateway = snapshotProbeTarget(session.profile);
        }
      }
      entry.serverAddress = session.serverAddress;
      entry.detail = session.detail ? session.detail : session.dnsWarning;
      entry.warnings = session.warnings;
      for (const DomainName& domain : session.profile.validDomains())
        entry.domains.push_back(DirectDomains::sessionDomainStatus(domain, session));
      if (session.certificate) {
        entry.certificateSHA256 = session.certificate->sha256;
        entry.certificateSubject = session.certificate->subject;
        entry.certificateIssuer = session.certificate->issuer;
      }
      if (connected && session.gatewaySilent)
        entry.silenceNote = in.internalSessions.gatewaySilenceNote(session);
      if (session.status() == ConnectionStatus::paused) {
        if (auto pause = in.gatewayPauses.find(profile.id); pause != in.gatewayPauses.end()) {
          entry.pause = pause->second;
          entry.detail = pause->second.detailText(now, TimeZone::local());
        }
      }
      entry.kickedAt = session.kickedAt;
      entry.awaitingTraffic = connected && !session.trafficSeen && session.trafficBaseline() &&
                              in.isCheckEnabled(CheckKind::tunnelTraffic, profile.id);
    }
    snapshot.sessions.push_back(std::move(entry));
  }

  for (const ExitProfile& profile : in.configuration.exits) {
    SessionSnapshot entry =
        baseSnapshot(profile.id, ProfileKind::exit, in.enabledIDs.contains(profile.id));
    if (in.exit && in.exit->id == profile.id) {
      const ExitSession& session = *in.exit;
      const bool connected = session.status() == ConnectionStatus::connected;
      entry.status = session.status();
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
      if (session.dnsWarning) entry.warnings.push_back(*session.dnsWarning);
      entry.lastHandshake = session.lastHandshake;
      entry.exitDNS = session.dnsMode;
    }
    snapshot.sessions.push_back(std::move(entry));
  }

  snapshot.directDomains = in.direct.directDomainStatuses();
  snapshot.physical = in.physical;
  for (const KernelRoute& route : in.foreignFullTunnel)
    snapshot.foreignFullTunnel.push_back(route.label + " → " + route.interface);
  snapshot.proxyWarning = in.proxyWarning;

  for (const InternalProfile& profile : in.configuration.profiles) {
    auto found = in.secrets.internals.find(profile.id);
    if (found == in.secrets.internals.end() || found->second.password.empty())
      snapshot.missingSecrets.push_back(profile.id);
  }
  for (const ExitProfile& profile : in.configuration.exits) {
    auto found = in.secrets.exits.find(profile.id);
    if (found == in.secrets.exits.end() || found->second.privateKey.empty())
      snapshot.missingSecrets.push_back(profile.id);
  }

  snapshot.configurationDigest = digest(in.configuration);

  for (const auto& [id, session] : in.internals) {
    if (session.staleRemote) snapshot.staleProfiles.push_back(id);
  }
  if (in.exit && in.exit->staleRemote) snapshot.staleProfiles.push_back(in.exit->id);
  std::sort(snapshot.staleProfiles.begin(), snapshot.staleProfiles.end(),
            [](const UUID& a, const UUID& b) { return a.text() < b.text(); });
  // The check results as the watchdog log shows them: without a password or key.
  const std::vector<std::string> hidden = logs_->redactions();
  for (const auto& [key, state] : in.checkLog.entries())
    snapshot.checkLog.emplace(
        key, CheckLogState{LogRedaction::apply(state.signature, hidden), state.loggedAt});
  return snapshot;
}

}  // namespace pelorin
