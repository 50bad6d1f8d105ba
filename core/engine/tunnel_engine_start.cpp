// The engine's start: the previous run undone, the state reloaded, the
// enabled connections started; and the operations that start one
// connection's session.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/engine/tunnel_engine.h"
#include "core/log/watchdog_record.h"
#include "core/routing/proxy_bypass.h"
#include "core/routing/route_reconciliation.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The first route of the table that is the recorded one: not scoped, the
// same destination, and the same kind of target.
bool matchesRecorded(const KernelRoute& kernel, const RouteSpec& recorded) {
  if (kernel.isScoped || kernel.destination != recorded.destination) return false;
  switch (recorded.target.kind()) {
    case RouteSpec::Target::Kind::interface:
      return kernel.kind != KernelRoute::Kind::reject &&
             kernel.interface == recorded.target.interfaceName();
    case RouteSpec::Target::Kind::gateway:
      return kernel.kind != KernelRoute::Kind::reject && kernel.nextHop &&
             *kernel.nextHop == recorded.target.gatewayAddress();
    case RouteSpec::Target::Kind::reject:
      return kernel.kind == KernelRoute::Kind::reject;
  }
  return false;
}

bool exitScopeInForce(DNSManaging& dns) {
  return dns.scopesExit() && dns.exitScopeApplied();
}

}  // namespace

void TunnelEngine::logEvent(const std::optional<UUID>& id, std::string check, std::string result,
                            std::string action) {
  WatchdogRecord record;
  record.time = environment_.clock();
  record.ok = true;
  record.profileID = id;
  std::optional<std::string> name = id ? state_.configuration.displayName(*id) : std::nullopt;
  record.profileName = name ? *name : "—";
  record.check = std::move(check);
  record.result = std::move(result);
  record.action = std::move(action);
  logs_->appendWatchdog(record);
}

void TunnelEngine::bootstrap() {
  if (state_.bootstrapped) return;
  state_.bootstrapped = true;
  // Failures are not fatal: the files below then simply stay unwritten.
  createEngineDirectory(*environment_.files, environment_.paths, EngineDirectory::state);
  createEngineDirectory(*environment_.files, environment_.paths, EngineDirectory::run);
  recoverPreviousRun();
  store_.loadState();
  state_.physical = environment_.network->physicalNetwork();
  store_.updateLogRedactions();
  logEvent(
      std::nullopt,
      environment_.texts.flavor == PlatformTexts::Flavor::linux ? tr("Служба") : tr("Помощник"),
      tr("запущен, версия %@", version_),
      state_.physical ? tr("сеть: %@", state_.physical->description()) : tr("физической сети нет"));
  for (const UUID& id : state_.enabledProfileIDs()) startSession(id, false);
  releaseKeptProtection();
  startTimers();
  changes_.requestPublish();
}

void TunnelEngine::recoverPreviousRun() {
  // A damaged ledger is set aside and reported by the ledger file itself.
  if (Ledger loaded = routes_.loadLedger(); !loaded.isEmpty()) routes_.ledger() = std::move(loaded);

  for (const std::string& text : environment_.wireGuard->removeLeftovers())
    logEvent(std::nullopt, tr("Восстановление"), text, tr("система как до Пелорина"));

  if (routes_.ledger().isEmpty() && environment_.dnsManager->entries().empty() &&
      !exitScopeInForce(*environment_.dnsManager))
    return;

  // A child the ledger names runs the program it names and started when it
  // says (a later process given its id is left alone); one it only lists
  // (a ledger of an earlier build) may run any of the engine's programs.
  const std::vector<std::string> ownPrograms{environment_.forti->processName(),
                                             environment_.wireGuard->backendName()};
  // Only what has gone leaves the ledger: a process that outlives SIGKILL
  // is named, and the next recovery tries again.
  leftoversStillRunning_.clear();
  std::vector<std::int32_t> running;
  const std::map<std::int32_t, LedgerChild> children = routes_.ledger().children;
  for (std::int32_t process : routes_.ledger().processes) {
    auto named = children.find(process);
    const LeftoverEnding ending =
        named == children.end() ? environment_.processInspector->endLeftover(process, ownPrograms)
                                : environment_.processInspector->endLeftover(
                                      process, {named->second.program}, named->second.started);
    if (ending.outcome != LeftoverEnding::Outcome::stillRunning) continue;
    running.push_back(process);
    leftoversStillRunning_.push_back(tr("процесс %@ прошлого запуска не завершился (pid %@)",
                                        ending.program, std::to_string(process)));
    logEvent(std::nullopt, tr("Восстановление"), leftoversStillRunning_.back(),
             tr("остался после SIGTERM и SIGKILL"));
  }

  const std::size_t recordedRoutes = routes_.ledger().routes.size();
  if (!routes_.ledger().routes.empty()) {
    RouteManaging& routes = *environment_.routes;
    const RoutingTable table = routes.routingTable();
    std::vector<RouteSpec> kept;
    for (const RouteSpec& recorded : routes_.ledger().routes) {
      auto twin = std::find_if(
          table.entries.begin(), table.entries.end(),
          [&](const KernelRoute& kernel) { return matchesRecorded(kernel, recorded); });
      if (twin == table.entries.end()) continue;
      // The previous run's leak protection stays until the first reconciliation.
      if (recorded.target.kind() == RouteSpec::Target::Kind::reject && routes.protectionKept())
        continue;
      RouteOperationResult result = routes.deleteRoute(recorded);
      if (result.kind() == RouteOperationResult::Kind::exists ||
          result.kind() == RouteOperationResult::Kind::failed)
        kept.push_back(recorded);
    }
    RouteReconciliation::adoptLeftovers(routes_.reconciler(), kept);
  }

  removeAllSplitDNS();

  const bool protectionKept = environment_.routes->protectionKept();
  std::vector<std::string> given;
  if (!protectionKept) given = exits_->removeExitSharingNAT();

  if (!routes_.ledger().proxyBypassBackup.empty())
    ProxyBypass::apply({}, *environment_.settings, routes_.ledger());

  std::string action;
  if (protectionKept) {
    action = tr("блокировки и настройки выхода держатся до первой сверки");
  } else if (!given.empty()) {
    action = joinText(given, "; ");
  } else {
    action = tr("система как до Пелорина");
  }
  logEvent(std::nullopt, tr("Восстановление"),
           tr("убраны следы прошлого запуска: маршрутов %@", std::to_string(recordedRoutes)),
           action);

  routes_.ledger().routes.clear();
  routes_.ledger().proxyBypassBackup.clear();
  // What still runs stays named until a later recovery ends it.
  trackedProcesses_.keepLeftovers(running, children);
  trackedProcesses_.recordIn(routes_.ledger());
  routes_.saveLedger();
}

void TunnelEngine::releaseKeptProtection() {
  RouteManaging& routes = *environment_.routes;
  if (!routes.protectionKept()) return;
  // At once: the previous run's protection goes only once the plan's routes stand.
  changes_.applyRoutesNow();
  std::vector<RouteSpec> installed;
  for (const auto& [spec, purpose] : routes_.reconciler().installed) installed.push_back(spec);
  std::sort(installed.begin(), installed.end(), RouteReconciliation::routeOrder);
  for (const std::string& text : routes.removeLeftovers(installed))
    logEvent(std::nullopt, tr("Восстановление"), text,
             tr("защита прошлого запуска больше не нужна"));
  if (routes.protectionKept()) return;
  if (routes_.exitRouteInput()) return;
  if (routes_.ledger().dnsBackup.empty() && routes_.ledger().ipv6Backup.empty() &&
      !exitScopeInForce(*environment_.dnsManager))
    return;
  std::vector<std::string> given = exits_->removeExitSharingNAT();
  routes_.saveLedger();
  logEvent(
      std::nullopt, tr("Восстановление"),
      given.empty() ? tr("настройки выхода прошлого запуска возвращены") : joinText(given, "; "),
      tr("выход не включён: система как до Пелорина"));
}

void TunnelEngine::removeAllSplitDNS() {
  dnsPass_.removeAll();
}

void TunnelEngine::startSession(const UUID& id, bool fresh) {
  if (InternalSession* session = prepareInternalSession(id, fresh)) {
    startPreparedInternal(*session);
    return;
  }
  const ExitProfile* profile = state_.configuration.exit(id);
  if (!profile) return;
  exits_->prepare(*profile, fresh);
  // A session whose tunnel still runs restarts.
  exits_->startExit();
}

InternalSession* TunnelEngine::prepareInternalSession(const UUID& id, bool fresh) {
  const InternalProfile* profile = state_.configuration.profile(id);
  if (!profile) return nullptr;
  auto found = internals_->all().find(id);
  if (found == internals_->all().end())
    found = internals_->all().emplace(id, InternalSession(*profile)).first;
  InternalSession& session = found->second;
  session.profile = *profile;
  session.staleRemote = false;
  if (fresh) {
    session.attempts = 0;
    session.uptime.reset();
    // Shown connecting until its start; one whose pause the enable lifted
    // leaves the pause for it.
    if (session.phase() == SessionPhase::paused)
      session.enter(InternalIdle{std::nullopt, true});
    else
      session.enter(Progress::connecting);
    session.firstLogin = true;
  }
  return &session;
}

bool TunnelEngine::isSessionActive(const UUID& id) const {
  auto activeNow = [](SessionPhase phase, ConnectionStatus status) {
    return (phase == SessionPhase::starting || phase == SessionPhase::running) &&
           !connection_status::isFailure(status);
  };
  if (auto found = internals_->all().find(id); found != internals_->all().end())
    return activeNow(found->second.phase(), found->second.status());
  if (exits_->current() && exits_->current()->id == id)
    return activeNow(exits_->current()->phase(), exits_->current()->status());
  return false;
}

}  // namespace pelorin
