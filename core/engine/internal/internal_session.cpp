/*
 * Keeps an internal session's life cycle in a variant of phases and answers questions from it.
 * Both forms of enter check the move before they change the phase, and the getters read the run,
 * retry or tunnel data the present phase owns, giving null or empty elsewhere. That data lives
 * inside the phase, so pointers from run() or scheduledRetry() must not be kept across a change of
 * phase. Two free functions derive the route planner's input and the probe target.
 */
#include "core/engine/internal/internal_session.h"

#include <algorithm>
#include <set>

#include "core/base/text_trimming.h"
#include "core/engine/session_moves.h"

namespace pelorin {

InternalSession::InternalSession(InternalProfile profile)
    : id(profile.id), profile(std::move(profile)) {}

ConnectionStatus statusOf(const InternalPhase& phase) {
  return statusOfPhase(phase);
}

void InternalSession::enter(InternalPhase next) {
  // The check comes first, while phase_ still holds the old phase and next has not been moved
  // from.
  SessionMoves::check(SessionMoves::internalAllows(phase(), phaseOf(next)), "internal", phase(),
                      phaseOf(next));
  phase_ = std::move(next);
}

void InternalSession::enter(Progress next) {
  SessionMoves::check(SessionMoves::internalAllows(phase(), phase()), "internal", phase(), phase());
  struct Show {
    Progress next;
    void operator()(InternalIdle& idle) const {
      // An idle session is rebuilt, not edited: its first field is emptied, and the flag is set
      // for connecting and cleared for any other progress.
      idle = InternalIdle{std::nullopt, next == Progress::connecting};
    }
    void operator()(InternalStarting& starting) const { starting.progress = next; }
    void operator()(InternalRunning& running) const { running.progress = next; }
    void operator()(InternalWaitingRetry& waiting) const { waiting.progress = next; }
    void operator()(InternalWaitingSecrets& waiting) const { waiting.progress = next; }
    void operator()(InternalPaused&) const {}
  };
  std::visit(Show{next}, phase_);
}

FortiRun* InternalSession::run() {
  if (auto* starting = std::get_if<InternalStarting>(&phase_)) return &starting->run;
  if (auto* running = std::get_if<InternalRunning>(&phase_)) return &running->run;
  return nullptr;
}

const FortiRun* InternalSession::run() const {
  // Casting const away only shares the lookup: the other overload changes nothing, and the pointer
  // goes out as const again.
  return const_cast<InternalSession*>(this)->run();
}

ScheduledRetry* InternalSession::scheduledRetry() {
  if (auto* waiting = std::get_if<InternalWaitingRetry>(&phase_)) return &waiting->retry;
  // A run carries its own recovery, so a session can have a retry scheduled while its child is
  // still alive.
  if (FortiRun* own = run()) return &own->recovery;
  return nullptr;
}

const ScheduledRetry* InternalSession::scheduledRetry() const {
  return const_cast<InternalSession*>(this)->scheduledRetry();
}

std::shared_ptr<ManagedProcess> InternalSession::process() const {
  const FortiRun* own = run();
  return own ? own->process : nullptr;
}

FortiOutputParsing* InternalSession::outputParser() const {
  const FortiRun* own = run();
  return own ? own->outputParser.get() : nullptr;
}

std::optional<std::string> InternalSession::tunnelInterface() const {
  if (const auto* starting = std::get_if<InternalStarting>(&phase_))
    return starting->tunnelInterface;
  if (const InternalRunning* up = running()) return up->tunnelInterface;
  return std::nullopt;
}

bool InternalSession::tunnelReady() const {
  const FortiRun* own = run();
  return own && own->tunnelReady;
}

std::optional<TimePoint> InternalSession::connectedAt() const {
  const InternalRunning* up = running();
  return up ? up->connectedAt : std::nullopt;
}

std::optional<InterfaceTraffic> InternalSession::trafficBaseline() const {
  const InternalRunning* up = running();
  return up ? up->trafficBaseline : std::nullopt;
}

std::optional<TimePoint> InternalSession::retryAt() const {
  const ScheduledRetry* retry = scheduledRetry();
  return retry ? retry->retryAt : std::nullopt;
}

std::optional<RecoveryAction> InternalSession::pendingAction() const {
  const ScheduledRetry* retry = scheduledRetry();
  return retry ? retry->pendingAction : std::nullopt;
}

void InternalSession::cancelRetry() {
  if (ScheduledRetry* retry = scheduledRetry()) retry->cancel();
}

std::vector<IPv4Address> InternalSession::resolvedDomainAddresses() const {
  std::vector<IPv4Address> result;
  // The set drops repeats across domains while the vector keeps the order: a with .1 and .5, then
  // b with .5 and .9, gives .1, .5, .9. The DNS check compares two such lists directly, so the
  // order must stay stable.
  std::set<IPv4Address> listed;
  for (const DomainName& domain : profile.validDomains()) {
    auto resolution = domains.find(domain);
    if (resolution == domains.end()) continue;
    // The entries are kept in address order already.
    for (const IPv4Address& address : resolution->second.addresses()) {
      if (listed.insert(address).second) result.push_back(address);
    }
  }
  return result;
}

void InternalSession::resetAttempt() {
  gatewayAddresses.reset();
  lastError.reset();
  lastErrorHint.reset();
  connectionLoss.reset();
  certificate.reset();
  tcpProbeResult.reset();
  gatewaySilent = false;
  ping = PingState::hidden();
  // Only a session with a run goes idle; one waiting for its retry keeps its phase. The retry
  // count and silentRestarts are left alone, since they span attempts.
  if (run()) enter(InternalIdle{});
}

std::optional<IPv4Address> InternalSession::effectiveDNSServer() const {
  if (std::optional<IPv4Address> own =
          IPv4Address::parse(trimText(profile.dnsServer, Trim::spacesAndTabs)))
    return own;
  if (gatewayAddresses && !gatewayAddresses->dnsServers.empty())
    return gatewayAddresses->dnsServers.front();
  return std::nullopt;
}

InternalRouteInput internalRouteInput(const InternalSession& session, const std::string& name) {
  InternalRouteInput input;
  input.id = session.id;
  input.name = name;
  input.viaExit = session.profile.viaExit;
  // The gateway is still given while a retry is awaited, so its route can stay planned between
  // attempts. The tunnel parts below need the running phase.
  bool underWay = session.phase() == SessionPhase::starting ||
                  session.phase() == SessionPhase::running ||
                  session.phase() == SessionPhase::waitingRetry;
  if (underWay) input.server = session.serverAddress;
  if (const InternalRunning* up = session.running()) {
    input.interface = up->tunnelInterface;
    input.networks = session.profile.networks();
    input.dnsServer = session.resolverDNS;
    input.resolved = session.resolvedDomainAddresses();
  }
  return input;
}

std::optional<IPv4Address> probeTarget(const InternalProfile& profile) {
  if (std::optional<IPv4Address> own =
          IPv4Address::parse(trimText(profile.tcpProbeAddress, Trim::whitespace))) {
    return own;
  }
  std::vector<IPv4Network> networks = profile.networks();
  if (networks.empty()) return std::nullopt;
  const IPv4Network& first = networks.front();
  if (first.prefixLength() == 32) return first.address();
  return IPv4Address{first.address().value + 1};
}

}  // namespace pelorin
