/*
 * Lets the exit checks read and act on the engine by forwarding each call to the part that does
 * the work. Checks hold a plain session reference, while the exit operations need the engine's
 * shared pointer, so most calls on a session first match it by address against the current exit. A
 * session that has been replaced is thus left alone instead of having its late check act on the
 * new exit.
 */
#include "core/engine/hosts/engine_exit_check_host.h"

#include <algorithm>

#include "core/config/direct_list.h"
#include "core/engine/tunnel_engine.h"

namespace pelorin {

const RouteReconciler& EngineExitCheckHost::reconciler() const {
  return engine_.routePass().reconciler();
}

std::vector<IPv4Network> EngineExitCheckHost::directNetworks() {
  return engine_.directDomains().directNetworks();
}

bool EngineExitCheckHost::takeDirectLookupChanged() {
  return engine_.directDomains().takeLookupChanged();
}

std::vector<DomainName> EngineExitCheckHost::directDomains() const {
  return engine_.directDomains().zones();
}

bool EngineExitCheckHost::isDirectDomainFailing(const DomainName& domain) const {
  return engine_.directDomains().isFailing(domain);
}

// Copies the verdict field by field, because the host interface has a type of its own; the table
// pointer is handed on as it came.
ExitCheckHost::RouteVerdict EngineExitCheckHost::verifyBypassRoute(IPv4Address address,
                                                                   const PhysicalNetwork& physical,
                                                                   const RoutingTable* table) {
  InternalSessions::RouteVerdict verdict =
      engine_.internalSessions().verifyBypassRoute(address, physical, table);
  return {verdict.interface, verdict.problem};
}

// Compares object identity, not profile id: a new session for the same profile does not match the
// old one.
bool EngineExitCheckHost::isCurrentExit(const ExitSession& session) const {
  return engine_.exitSessions().current().get() == &session;
}

namespace {

// The engine's own handle on the session, when it is still its exit.
std::shared_ptr<ExitSession> heldExit(const std::shared_ptr<ExitSession>& exit,
                                      const ExitSession& session) {
  // Returned by value, so the caller's copy keeps the session alive even if the engine drops its
  // exit during the call.
  return exit.get() == &session ? exit : nullptr;
}

}  // namespace

std::string EngineExitCheckHost::recoverExit(ExitSession& session) {
  std::shared_ptr<ExitSession> exit = heldExit(engine_.exitSessions().current(), session);
  // The dash stands for no action taken, as the session is no longer the current exit.
  return exit ? engine_.exitSessions().chooseExitRecovery(exit) : std::string("—");
}

void EngineExitCheckHost::reportExitVPNConflict(ExitSession& session, const std::string& text) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exitSessions().current(), session))
    engine_.exitSessions().reportExitVPNConflict(exit, text);
}

// Needs no match with the current exit, since it touches only the session it is given.
void EngineExitCheckHost::refreshExitHandshake(ExitSession& session) {
  session.refreshLastHandshake();
}

void EngineExitCheckHost::markExitConnected(ExitSession& session) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exitSessions().current(), session))
    engine_.exitSessions().exitHandshakeConfirmed(exit);
}

void EngineExitCheckHost::checkExternalIPv4(ExitSession& session, bool force) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exitSessions().current(), session))
    engine_.exitSessions().checkExitExternalIPv4(exit, force);
}

void EngineExitCheckHost::checkExitPathMTU(ExitSession& session) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exitSessions().current(), session))
    engine_.exitSessions().probeServerPathMTU(exit);
}

void EngineExitCheckHost::stopDNSRelay() {
  engine_.exitSessions().stopDNSRelay();
}

void EngineExitCheckHost::updateDNSForwarder() {
  engine_.updateDNSForwarder();
}

void EngineExitCheckHost::reopenSharedDNS() {
  engine_.exitSessions().reopenSharedDNS();
}

void EngineExitCheckHost::applyExitSystemSettings(ExitSession& session) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exitSessions().current(), session))
    engine_.exitSessions().applyExitSystemSettings(exit);
}

}  // namespace pelorin
