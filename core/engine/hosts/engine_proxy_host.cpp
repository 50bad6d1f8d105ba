/*
 * Collects the domains that the proxy bypass pass has to cover and gives that pass the route
 * pass's ledger to record in. Domains count only while the connection they belong to is enabled
 * and has its routes.
 */
#include "core/engine/hosts/engine_proxy_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

std::vector<std::string> EngineProxyHost::routedDomains() const {
  std::vector<std::string> domains;
  for (const InternalSession* session : engine_.internalSessions().enabledSessions()) {
    if (!session->routesActive()) continue;
    for (const DomainName& domain : session->profile.validDomains())
      domains.push_back(domain.value());
  }
  // Direct domains depend on the exit being up. The lists are joined as they are, so a domain
  // named by two sessions appears twice.
  const std::shared_ptr<ExitSession>& exit = engine_.exitSessions().current();
  if (exit && engine_.state().isEnabled(exit->id) && exit->routesActive()) {
    for (std::string& domain : engine_.directDomains().validDirectDomains())
      domains.push_back(std::move(domain));
  }
  return domains;
}

Ledger& EngineProxyHost::ledger() {
  return engine_.routePass().ledger();
}

bool EngineProxyHost::saveLedger() {
  return engine_.routePass().saveLedger();
}

}  // namespace pelorin
