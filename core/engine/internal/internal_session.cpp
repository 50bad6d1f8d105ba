#include "core/engine/internal/internal_session.h"

#include <algorithm>
#include <set>

#include "core/base/text_trimming.h"
#include "core/engine/session_moves.h"

namespace pelorin {

InternalSession::InternalSession(InternalProfile profile)
    : id(profile.id), profile(std::move(profile)) {}

void InternalSession::enter(SessionPhase next, ConnectionStatus nextStatus) {
  SessionMoves::check(SessionMoves::internalAllows(phase, next), "internal", phase, next);
  phase = next;
  status = nextStatus;
}

void InternalSession::enter(SessionPhase next) {
  enter(next, status);
}

void InternalSession::enter(ConnectionStatus nextStatus) {
  enter(phase, nextStatus);
}

void InternalSession::cancelRetry() {
  if (retryWork) retryWork->cancel();
  retryWork.reset();
  retryAt.reset();
  pendingAction.reset();
}

std::vector<IPv4Address> InternalSession::resolvedDomainAddresses() const {
  std::vector<IPv4Address> result;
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
  tunnelInterface.reset();
  gatewayAddresses.reset();
  lastError.reset();
  lastErrorHint.reset();
  connectionLoss.reset();
  connectedAt.reset();
  certificate.reset();
  trafficBaseline.reset();
  tcpProbeResult.reset();
  tunnelReady = false;
  routesActive = false;
  gatewaySilent = false;
  ping = PingState::hidden();
  connectRetries = 0;
  if (outputParser) outputParser->reset();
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
  bool underWay = session.phase == SessionPhase::starting ||
                  session.phase == SessionPhase::running ||
                  session.phase == SessionPhase::waitingRetry;
  if (underWay) input.server = session.serverAddress;
  if (session.routesActive) {
    input.interface = session.tunnelInterface;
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
