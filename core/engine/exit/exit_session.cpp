#include "core/engine/exit/exit_session.h"

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/session_moves.h"
#include "core/net/ipv4_network.h"

namespace pelorin {

ExitSession::ExitSession(ExitProfile profile) : id(profile.id), profile(std::move(profile)) {}

void ExitSession::enter(SessionPhase next, ConnectionStatus nextStatus) {
  SessionMoves::check(SessionMoves::exitAllows(phase, next), "exit", phase, next);
  phase = next;
  status = nextStatus;
}

void ExitSession::enter(SessionPhase next) {
  enter(next, status);
}

void ExitSession::enter(ConnectionStatus nextStatus) {
  enter(phase, nextStatus);
}

void ExitSession::cancelRetry() {
  if (retryWork) retryWork->cancel();
  retryWork.reset();
  retryAt.reset();
  pendingAction.reset();
}

std::string ExitSession::dnsServersText() const {
  return joinText(profile.dnsServerAddresses(), ", ",
                  [](const IPv4Address& server) { return server.description(); });
}

void ExitSession::refreshLastHandshake() {
  if (!utun || !tunnel) return;
  std::optional<WireGuardUAPI::Response> state = tunnel->peerState(*utun);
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
  if (!address || prefixText.empty() || prefixText.size() > 2 ||
      prefixText.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::int64_t prefix = std::stoll(prefixText);
  if (prefix > 32 || (prefixText.size() == 2 && prefixText[0] == '0')) return std::nullopt;
  return ExitTunnelAddress{*address, prefix};
}

}  // namespace pelorin
