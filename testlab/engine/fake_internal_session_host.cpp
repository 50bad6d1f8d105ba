/*
 * Runs the route and DNS passes the sessions ask for through `changes`, and answers gateway
 * questions from fields the test sets. Both passes walk the attached sessions and skip those not
 * enabled; before `attach` they see none. Routes go through planner and reconciler, domains
 * through `splitDNS`.
 */
#include "testlab/engine/fake_internal_session_host.h"

#include "core/routing/route_planner.h"
#include "core/routing/route_reconciliation.h"

namespace pelorin::testlab {

FakeInternalSessionHost::FakeInternalSessionHost(std::shared_ptr<RouteManaging> routes)
    : reconciler_(std::move(routes)) {}

// With no sessions attached the plan is still made and reconciled, so each call that returns
// renews `lastReport`.
ReconcileReport FakeInternalSessionHost::reconcileRoutes(
    const SystemChanges::VerifyChoice& verify) {
  ++routePasses;
  std::vector<InternalRouteInput> inputs;
  if (sessions_) {
    for (const auto& [id, session] : sessions_->all()) {
      if (!state.enabledIDs.contains(id)) continue;
      inputs.push_back(internalRouteInput(session, session.profile.name));
    }
  }
  std::optional<ExitRouteInput> exit;
  if (exitOn && exitUp) {
    exit = ExitRouteInput{};
    exit->id = exitID;
    exit->interface = exitInterface;
  }
  RoutePlan plan = RoutePlanner::plan(state.physical, inputs, exit, PlatformTexts::current());
  // No choice verifies none, as in the engine's route pass.
  const SystemChanges::VerifyChoice none = [](const RoutePurpose&) { return false; };
  lastReport = RouteReconciliation::reconcile(reconciler_, plan.routes, std::nullopt,
                                              verify ? verify : none);
  return lastReport;
}

void FakeInternalSessionHost::applySplitDNS() {
  // Counted before the early return, so the pass shows even without a DNS back end.
  ++splitDNSPasses;
  if (!splitDNS || !sessions_) return;
  DNSPlan plan;
  for (const auto& [id, session] : sessions_->all()) {
    if (!state.enabledIDs.contains(id) || !session.routesActive() || !session.resolverDNS) continue;
    for (const DomainName& domain : session.profile.validDomains()) {
      plan.entries.push_back(SplitDNSEntry{domain,
                                           {*session.resolverDNS},
                                           ResolverFile::Owner::profile(id),
                                           session.tunnelInterface()});
    }
  }
  // Set even when the plan is empty, so a session that was disabled or lost its routes drops out.
  splitDNS->set(plan, DNSSetOptions::entriesOnly());
}

GatewayResolution FakeInternalSessionHost::resolveViaPhysicalDNS(const std::string& host) {
  if (std::optional<IPv4Address> literal = IPv4Address::parse(host)) return {literal, {}};
  auto found = names.find(host);
  if (found == names.end()) return {std::nullopt, std::string("имя ") + host + " не найдено"};
  return {found->second, {}};
}

// An empty outer value means no usable exit; an empty inner one means the exit is up but
// `exitInterface` is unset. While up but not connected, true gives the former and false gives
// `exitInterface`.
std::optional<std::optional<std::string>> FakeInternalSessionHost::exitInterfaceForGateway(
    bool requireConnected) {
  if (!exitOn || !exitUp) return std::nullopt;
  if (requireConnected && !exitConnected) return std::nullopt;
  return exitInterface;
}

}  // namespace pelorin::testlab
