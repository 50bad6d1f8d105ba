/*
 * Gives the exit's checks their access to the engine by forwarding to its state and its parts,
 * with no data kept here. The checks pass a session by reference, while the engine's exits work
 * with shared pointers, so heldExit turns one into the other by comparing addresses. When the
 * session is no longer the engine's exit, the actions that go through heldExit do nothing, which
 * keeps a check of a replaced session from acting on its successor.
 */
#include "core/engine/exit/engine_exit_check_host.h"

#include <algorithm>

#include "core/config/direct_list.h"
#include "core/engine/tunnel_engine.h"

namespace pelorin {

const PelorinConfiguration& EngineExitCheckHost::configuration() const {
  // A reference into the engine's state: a configuration changed while a check is under way shows
  // at its next read.
  return engine_.state().configuration;
}

bool EngineExitCheckHost::isCheckEnabled(CheckKind check, const UUID& id) const {
  return engine_.state().isCheckEnabled(check, id);
}

const std::optional<PhysicalNetwork>& EngineExitCheckHost::physical() const {
  return engine_.state().physical;
}

const RouteReconciler& EngineExitCheckHost::reconciler() const {
  return engine_.routes_.reconciler();
}

const std::vector<KernelRoute>& EngineExitCheckHost::foreignFullTunnel() const {
  return engine_.state().foreignFullTunnel;
}

std::vector<IPv4Network> EngineExitCheckHost::directNetworks() {
  return engine_.directs_.directNetworks();
}

bool EngineExitCheckHost::takeDirectLookupChanged() {
  return engine_.directs_.takeLookupChanged();
}

std::vector<DomainName> EngineExitCheckHost::directDomains() const {
  return engine_.directs_.zones();
}

bool EngineExitCheckHost::isDirectDomainFailing(const DomainName& domain) const {
  return engine_.directs_.isFailing(domain);
}

ExitCheckHost::RouteVerdict EngineExitCheckHost::verifyBypassRoute(IPv4Address address,
                                                                   const PhysicalNetwork& physical,
                                                                   const RoutingTable* table) {
  // The internal sessions do the verifying but answer with a type of their own, so the two fields
  // are carried over into the exit's type.
  InternalSessions::RouteVerdict verdict =
      engine_.internals_->verifyBypassRoute(address, physical, table);
  return {verdict.interface, verdict.problem};
}

bool EngineExitCheckHost::isCurrentExit(const ExitSession& session) const {
  // Compares the object, not the profile id: a new session for the same exit does not count as
  // this one. With no current exit the pointer is null and matches nothing.
  return engine_.exits_->current().get() == &session;
}

namespace {

// The engine's own handle on the session, when it is still its exit.
std::shared_ptr<ExitSession> heldExit(const std::shared_ptr<ExitSession>& exit,
                                      const ExitSession& session) {
  // The returned pointer shares ownership, so the session outlives the caller's action even if
  // that action replaces the engine's exit.
  return exit.get() == &session ? exit : nullptr;
}

}  // namespace

std::string EngineExitCheckHost::recoverExit(ExitSession& session) {
  std::shared_ptr<ExitSession> exit = heldExit(engine_.exits_->current(), session);
  // A session that has been replaced gets no recovery, and the dash is returned in place of an
  // action's text.
  return exit ? engine_.exits_->chooseExitRecovery(exit) : std::string("—");
}

void EngineExitCheckHost::reportExitVPNConflict(ExitSession& session, const std::string& text) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exits_->current(), session))
    engine_.exits_->reportExitVPNConflict(exit, text);
}

void EngineExitCheckHost::refreshExitHandshake(ExitSession& session) {
  // Works on the given session itself and needs no shared pointer, so it also runs for one that is
  // no longer current.
  session.refreshLastHandshake();
}

void EngineExitCheckHost::markExitConnected(ExitSession& session) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exits_->current(), session))
    engine_.exits_->exitHandshakeConfirmed(exit);
}

void EngineExitCheckHost::checkExternalIPv4(ExitSession& session, bool force) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exits_->current(), session))
    engine_.exits_->checkExitExternalIPv4(exit, force);
}

void EngineExitCheckHost::checkExitPathMTU(ExitSession& session) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exits_->current(), session))
    engine_.exits_->probeServerPathMTU(exit);
}

bool& EngineExitCheckHost::exitDNSRunning() {
  // The exits' own flag rather than a copy: what a check sets here, the exits see.
  return engine_.exits_->exitDNSRunning();
}

void EngineExitCheckHost::stopDNSRelay() {
  engine_.exits_->stopDNSRelay();
}

void EngineExitCheckHost::updateDNSForwarder() {
  engine_.updateDNSForwarder();
}

void EngineExitCheckHost::reopenSharedDNS() {
  engine_.exits_->reopenSharedDNS();
}

void EngineExitCheckHost::applyExitSystemSettings(ExitSession& session) {
  if (std::shared_ptr<ExitSession> exit = heldExit(engine_.exits_->current(), session))
    engine_.exits_->applyExitSystemSettings(exit);
}

void EngineExitCheckHost::applySplitDNS() {
  // The report of this pass is dropped; the tick takes the one it hands to the checks from its own
  // call.
  engine_.applySplitDNS();
}

void EngineExitCheckHost::publish() {
  engine_.publisher_.publish();
}

}  // namespace pelorin
