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

// Fields not set here keep SessionSnapshot's own defaults. Both builders below return this value
// unchanged when the profile has no session, so the defaults are what clients see for it.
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

// An internal profile's snapshot: the base values, and its session's
// values when it has one.
SessionSnapshot internalSessionSnapshot(const InternalProfile& profile, const EngineState& state,
                                        const SnapshotSources& in, TimePoint now) {
  SessionSnapshot entry =
      baseSnapshot(profile.id, ProfileKind::internal, state.enabledIDs.contains(profile.id));
  auto found = in.internals.find(profile.id);
  if (found == in.internals.end()) return entry;
  const InternalSession& session = found->second;
  const bool connected = session.status() == ConnectionStatus::connected;
  entry.status = session.status();
  // Uptime and ping are copied only while connected. In other states the ping stays hidden, even
  // if the session still keeps a value from before.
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
    if (entry.dnsServer && RoutePlanner::isOffLink(*entry.dnsServer, state.physical)) {
      entry.gateway = entry.dnsServer;
    } else {
      entry.gateway = snapshotProbeTarget(session.profile);
    }
  }
  entry.serverAddress = session.serverAddress;
  // One field serves both texts, so the DNS warning shows only when the session has no detail. The
  // exit's snapshot appends its DNS warning to the warnings instead.
  entry.detail = session.detail ? session.detail : session.dnsWarning;
  entry.warnings = session.warnings;
  for (const DomainName& domain : session.profile.validDomains())
    entry.domains.push_back(DirectDomains::sessionDomainStatus(domain, session));
  if (session.certificate) {
    entry.certificateSHA256 = session.certificate->sha256;
    entry.certificateSubject = session.certificate->subject;
    entry.certificateIssuer = session.certificate->issuer;
  }
  // The note is worded while the snapshot is built, not kept in the session, so `rewordTexts` has
  // no stored copy to remake.
  if (connected && session.gatewaySilent)
    entry.silenceNote = in.internalSessions.gatewaySilenceNote(session);
  // This has to follow the assignment of `detail` above, because the pause's text replaces the
  // session's own. A paused session with no entry in `gatewayPauses` keeps its own detail.
  if (session.status() == ConnectionStatus::paused) {
    if (auto pause = state.gatewayPauses.find(profile.id); pause != state.gatewayPauses.end()) {
      entry.pause = pause->second;
      entry.detail = pause->second.detailText(now, TimeZone::local());
    }
  }
  entry.kickedAt = session.kickedAt;
  // True only while all four hold: connected, no traffic seen, a baseline to measure against, and
  // the traffic check enabled for this profile. With the check off the flag stays false however
  // long the tunnel is silent.
  entry.awaitingTraffic = connected && !session.trafficSeen && session.trafficBaseline() &&
                          state.isCheckEnabled(CheckKind::tunnelTraffic, profile.id);
  return entry;
}

// An exit profile's snapshot: the base values, and the exit session's
// values when the session is this exit's.
SessionSnapshot exitSessionSnapshot(const ExitProfile& profile, const EngineState& state,
                                    const SnapshotSources& in) {
  SessionSnapshot entry =
      baseSnapshot(profile.id, ProfileKind::exit, state.enabledIDs.contains(profile.id));
  // The engine hands over at most one exit session, so the id decides which profile shows it; the
  // other exits keep the base values.
  if (!in.exit || in.exit->id != profile.id) return entry;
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
  // Taken from the profile the session holds, not from the configured one passed in, so it stays
  // the running tunnel's address when the two differ.
  entry.tunnelAddress = session.profile.tunnelIPv4();
  entry.serverAddress = session.endpoint;
  entry.detail = session.detail;
  entry.warnings = session.warnings;
  if (session.dnsWarning) entry.warnings.push_back(*session.dnsWarning);
  entry.lastHandshake = session.lastHandshake;
  entry.exitDNS = session.dnsMode;
  return entry;
}

// The profiles without a usable secret: internal profiles without a
// password, then exits without a private key, in configuration order.
std::vector<UUID> profilesMissingSecrets(const PelorinConfiguration& configuration,
                                         const SecretsBundle& secrets) {
  std::vector<UUID> missing;
  for (const InternalProfile& profile : configuration.profiles) {
    auto found = secrets.internals.find(profile.id);
    // A profile with no entry at all and one with an empty password count the same.
    if (found == secrets.internals.end() || found->second.password.empty())
      missing.push_back(profile.id);
  }
  for (const ExitProfile& profile : configuration.exits) {
    auto found = secrets.exits.find(profile.id);
    // Only the private key decides; an empty preshared key does not put an exit on the list.
    if (found == secrets.exits.end() || found->second.privateKey.empty())
      missing.push_back(profile.id);
  }
  return missing;
}

// The profiles whose session still runs on settings staged over it, in the
// order of their ids' texts.
std::vector<UUID> staleProfileIDs(const std::map<UUID, InternalSession>& internals,
                                  const ExitSession* exit) {
  std::vector<UUID> stale;
  for (const auto& [id, session] : internals) {
    if (session.staleRemote) stale.push_back(id);
  }
  if (exit && exit->staleRemote) stale.push_back(exit->id);
  // The internal ids come in the map's key order and the exit's id is appended last, so without
  // the sort an exit starting with A would follow an internal id starting with F.
  std::sort(stale.begin(), stale.end(),
            [](const UUID& a, const UUID& b) { return a.text() < b.text(); });
  return stale;
}

// The check log's results with every `hidden` text taken out.
std::map<std::string, CheckLogState> redactedCheckLog(const CheckLog& checkLog,
                                                      const std::vector<std::string>& hidden) {
  // Only the signature passes through the redaction; keys and times are copied as they are, and
  // the check log itself is not changed.
  std::map<std::string, CheckLogState> redacted;
  for (const auto& [key, state] : checkLog.entries())
    redacted.emplace(key,
                     CheckLogState{LogRedaction::apply(state.signature, hidden), state.loggedAt});
  return redacted;
}

}  // namespace

namespace {

// Declared ahead of the overloads below, which call it for each text they hold.
void reword(std::string& text, AppLanguage from, AppLanguage to) {
  text = L10n::reword(text, from, to);
}

void reword(std::optional<std::string>& text, AppLanguage from, AppLanguage to) {
  if (text) reword(*text, from, to);
}

void reword(std::vector<std::string>& texts, AppLanguage from, AppLanguage to) {
  for (std::string& text : texts) reword(text, from, to);
}

// Only the detail is worded text; the addresses and the status need no change.
void reword(DomainResolution& resolution, AppLanguage from, AppLanguage to) {
  reword(resolution.lastDetail, from, to);
}

}  // namespace

void EnginePublisher::rewordTexts(AppLanguage from, AppLanguage to) {
  if (from == to) return;
  // The struct refers to the live sessions, so the edits below land in the engine's own state.
  // `makeSnapshot` copies these texts, so this has to run before the snapshot that is to show the
  // new language.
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
  // Mostly references into live state, good only within this queue step; the snapshot gets its own
  // values and can then leave the queue.
  const SnapshotSources in = host_.snapshotSources();
  // Read once, so that `generatedAt` and the pause texts speak of the same moment.
  const TimePoint now = environment_.clock();
  EngineSnapshot snapshot;
  snapshot.generatedAt = now;
  snapshot.helperVersion = version_;
  // The loops run over the configuration, not the sessions: internal profiles come first, then
  // exits, and a session whose profile is no longer configured gets no entry.
  for (const InternalProfile& profile : state_.configuration.profiles)
    snapshot.sessions.push_back(internalSessionSnapshot(profile, state_, in, now));
  for (const ExitProfile& profile : state_.configuration.exits)
    snapshot.sessions.push_back(exitSessionSnapshot(profile, state_, in));
  snapshot.directDomains = in.direct.directDomainStatuses();
  snapshot.physical = state_.physical;
  for (const KernelRoute& route : state_.foreignFullTunnel)
    snapshot.foreignFullTunnel.push_back(route.label + " → " + route.interface);
  snapshot.proxyWarning = in.proxyWarning;
  snapshot.missingSecrets = profilesMissingSecrets(state_.configuration, state_.secrets);
  snapshot.configurationDigest = digest(state_.configuration);
  // Built from the sessions, unlike the entries above, so it can name a profile that `sessions`
  // does not list.
  snapshot.staleProfiles = staleProfileIDs(in.internals, in.exit);
  // The check results as the watchdog log shows them: without a password or key.
  snapshot.checkLog = redactedCheckLog(in.checkLog, logs_->redactions());
  return snapshot;
}

}  // namespace pelorin
