/*
 * Keeps the state of one exit connection in a phase variant and answers queries from whichever
 * alternative is held. The process, tunnel, interface name and retry live inside the phases, so
 * the accessors return null or nothing in a phase without them. Both forms of enter consult
 * SessionMoves before changing the phase: one replaces it, the other updates only the progress
 * shown. Tunnel address text is also parsed here.
 */
#include "core/engine/exit/exit_session.h"

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/session_moves.h"
#include "core/net/ipv4_network.h"

namespace pelorin {

// Members are initialised in declaration order, so id must stay declared before profile; otherwise
// it would be read from a parameter already moved from.
ExitSession::ExitSession(ExitProfile profile) : id(profile.id), profile(std::move(profile)) {}

ConnectionStatus statusOf(const ExitPhase& phase) {
  return statusOfPhase(phase);
}

// The old alternative is destroyed with its run and retry, so anything that must survive the move
// has to be carried over in next.
void ExitSession::enter(ExitPhase next) {
  SessionMoves::check(SessionMoves::exitAllows(phase(), phaseOf(next)), "exit", phase(),
                      phaseOf(next));
  phase_ = std::move(next);
}

// The phase kind stays the same, so the check asks whether the phase may move to itself.
void ExitSession::enter(Progress next) {
  SessionMoves::check(SessionMoves::exitAllows(phase(), phase()), "exit", phase(), phase());
  struct Show {
    Progress next;
    void operator()(ExitIdle& idle) const {
      // Idle stores no progress, only whether it is connecting, and its other field is reset on
      // each call.
      idle = ExitIdle{std::nullopt, next == Progress::connecting};
    }
    void operator()(ExitStarting& starting) const { starting.progress = next; }
    void operator()(ExitRunning& running) const { running.progress = next; }
    void operator()(ExitWaitingRetry& waiting) const { waiting.progress = next; }
    void operator()(ExitWaitingSecrets& waiting) const { waiting.progress = next; }
    void operator()(ExitPaused&) const {}
  };
  std::visit(Show{next}, phase_);
}

// The pointer leads into phase_ and dangles once another phase is entered.
ExitRun* ExitSession::run() {
  if (auto* starting = std::get_if<ExitStarting>(&phase_)) return &starting->run;
  if (auto* up = std::get_if<ExitRunning>(&phase_)) return &up->run;
  return nullptr;
}

const ExitRun* ExitSession::run() const {
  // The cast is sound because the non-const overload only looks the run up and changes nothing.
  return const_cast<ExitSession*>(this)->run();
}

// A retry sits in one of two places: the waiting phase itself, or the recovery of a run that is
// starting or up. Other phases have none.
ScheduledRetry* ExitSession::scheduledRetry() {
  if (auto* waiting = std::get_if<ExitWaitingRetry>(&phase_)) return &waiting->retry;
  if (ExitRun* own = run()) return &own->recovery;
  return nullptr;
}

const ScheduledRetry* ExitSession::scheduledRetry() const {
  return const_cast<ExitSession*>(this)->scheduledRetry();
}

std::shared_ptr<ManagedProcess> ExitSession::process() const {
  const ExitRun* own = run();
  return own ? own->process : nullptr;
}

std::shared_ptr<WireGuardTunnel> ExitSession::tunnel() const {
  const ExitRun* own = run();
  return own ? own->tunnel : nullptr;
}

std::optional<std::string> ExitSession::utun() const {
  if (const auto* starting = std::get_if<ExitStarting>(&phase_)) return starting->utun;
  if (const ExitRunning* up = running()) return up->utun;
  return std::nullopt;
}

bool ExitSession::routesActive() const {
  const ExitRunning* up = running();
  return up && up->routesActive;
}

std::optional<TimePoint> ExitSession::retryAt() const {
  const ScheduledRetry* retry = scheduledRetry();
  return retry ? retry->retryAt : std::nullopt;
}

std::optional<RecoveryAction> ExitSession::pendingAction() const {
  const ScheduledRetry* retry = scheduledRetry();
  return retry ? retry->pendingAction : std::nullopt;
}

void ExitSession::cancelRetry() {
  if (ScheduledRetry* retry = scheduledRetry()) retry->cancel();
}

std::string ExitSession::dnsServersText() const {
  return joinText(profile.dnsServerAddresses(), ", ",
                  [](const IPv4Address& server) { return server.description(); });
}

void ExitSession::refreshLastHandshake() {
  const std::optional<std::string> name = utun();
  const std::shared_ptr<WireGuardTunnel> own = tunnel();
  if (!name || !own) return;
  std::optional<WireGuardUAPI::Response> state = own->peerState(*name);
  // No reply keeps the last known handshake, while a reply without peers clears it. Only the first
  // peer is read.
  if (!state) return;
  lastHandshake = state->peers.empty() ? std::nullopt : state->peers.front().lastHandshake;
}

std::optional<ExitTunnelAddress> ExitTunnelAddress::parse(std::string_view text) {
  const std::string trimmed(trimText(text, Trim::whitespace));
  if (std::optional<IPv4Address> bare = IPv4Address::parse(trimmed))
    return ExitTunnelAddress{*bare, 32};
  std::size_t slash = trimmed.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::optional<IPv4Address> address = IPv4Address::parse(trimmed.substr(0, slash));
  const std::string prefixText = trimmed.substr(slash + 1);
  // At most two characters, all digits, means stoll can neither throw nor overflow, and signs or
  // inner spaces are refused.
  if (!address || prefixText.empty() || prefixText.size() > 2 ||
      prefixText.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::int64_t prefix = std::stoll(prefixText);
  // A leading zero is refused in two-digit prefixes, so "/0" parses but "/08" and "/00" don't.
  if (prefix > 32 || (prefixText.size() == 2 && prefixText[0] == '0')) return std::nullopt;
  return ExitTunnelAddress{*address, prefix};
}

}  // namespace pelorin
