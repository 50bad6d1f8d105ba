// The engine's one way to bring the kernel's routes in line with what runs,
// and the ledger that records them.

#include "core/engine/routes/route_pass.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "core/base/text_joining.h"
#include "core/routing/route_planner.h"
#include "core/routing/route_reconciliation.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Ordered by the ledger's own total order: two routes of one destination
// (the exit's block and its tunnel's half) stay two members.
std::set<RouteSpec, bool (*)(const RouteSpec&, const RouteSpec&)> specSet() {
  // The comparison is a plain function pointer, so it has to be handed over at construction; a
  // default-built set of this type would hold a null one.
  return std::set<RouteSpec, bool (*)(const RouteSpec&, const RouteSpec&)>(
      Ledger::routeOrderBefore);
}

}  // namespace

// Members are initialised in the order the class declares them, so environment_ and logs_ are
// filled before reconciler_ and ledgerFile_ read them. The parameters have been moved from by
// then, which is why the later initialisers use the members.
RoutePass::RoutePass(RoutePassHost& host, const EngineState& state, EngineEnvironment environment,
                     std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue)
    : host_(host),
      state_(state),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)),
      reconciler_(environment_.routes),
      ledgerFile_(environment_.files, environment_.paths.supportDirectory, environment_.clock,
                  [logs = logs_](const WatchdogRecord& record) { logs->appendWatchdog(record); }) {}

// One pass runs in a fixed order: plan, reconcile, log, compare with the ledger, then queue the
// connection resets. The resets need the report and the purposes from before the pass, so both are
// kept until the end.
ReconcileReport RoutePass::apply(const std::optional<RoutingTable>& table,
                                 const VerifyChoice& shouldVerify) {
  const std::shared_ptr<ExitSession>& exit = host_.exit();
  ++passes_;
  host_.noteSystemChange();
  std::optional<ExitRouteInput> exitInput = exitRouteInput();
  // Remembered beyond the session's end: when the exit is gone, the removal of its routes still
  // has a connection log to go to.
  if (exitInput) lastExitID_ = exitInput->id;
  RoutePlan plan = RoutePlanner::plan(state_.physical, host_.internalRouteInputs(), exitInput,
                                      environment_.texts);
  for (const std::string& note : plan.notes) {
    // insert() gives false for a text already seen, so a note that returns in each pass is logged
    // the first time only.
    if (!loggedNotes_.insert(note).second) continue;
    WatchdogRecord record;
    record.time = environment_.clock();
    record.profileName = "—";
    record.check = tr("Маршруты");
    record.result = note;
    record.action = tr("ничего");
    logs_->appendWatchdog(record);
  }
  // A copy, because reconcile changes `installed`. The report names removed routes by spec alone,
  // and their purposes can be looked up only here.
  const std::unordered_map<RouteSpec, RoutePurpose> before = reconciler_.installed;
  VerifyChoice verify = shouldVerify ? shouldVerify : [](const RoutePurpose&) { return false; };
  ReconcileReport report = RouteReconciliation::reconcile(reconciler_, plan.routes, table, verify);
  if (!report.isEmpty()) logRouteReport(report, before);
  host_.routesChanged();
  // What the engine answers for is the installed routes plus those whose removal failed. Both sets
  // use one order, so std::equal can walk them side by side, and with four iterators it also
  // notices a difference in length.
  auto owned = specSet();
  for (const auto& [spec, purpose] : reconciler_.installed) owned.insert(spec);
  owned.insert(reconciler_.undeleted.begin(), reconciler_.undeleted.end());
  auto recorded = specSet();
  recorded.insert(ledger_.routes.begin(), ledger_.routes.end());
  // The failure flag is needed besides the comparison: saveLedger() updates ledger_.routes before
  // it writes, so after a failed write the two sets already agree and the next pass would
  // otherwise see nothing to save.
  if (!report.isEmpty() || ledgerSaveFailed_ ||
      !std::equal(owned.begin(), owned.end(), recorded.begin(), recorded.end()))
    ledgerSaveFailed_ = !saveLedger();
  // Connections that the moved direct routes now carry the wrong way: reset
  // in a work item of their own right after this one, so that a request
  // whose routes these are answers once its routes and DNS are in.
  if (exit && exit->routesActive()) {
    // Collects the networks that became direct, whose old connections still start from the
    // tunnel's address. The `removed` list below is the reverse: networks that were direct before
    // the pass and whose connections start from the physical address.
    std::vector<RouteSpec> added;
    for (const PlannedRoute& route : report.added)
      if (route.purpose.kind() == RoutePurpose::Kind::direct) added.push_back(route.spec);
    std::optional<IPv4Address> source = exit->profile.tunnelIPv4();
    std::vector<RouteSpec> removed;
    for (const RouteSpec& spec : report.removed) {
      auto was = before.find(spec);
      if (was != before.end() && was->second.kind() == RoutePurpose::Kind::direct)
        removed.push_back(spec);
    }
    std::optional<IPv4Address> physicalAddress;
    if (state_.physical) physicalAddress = state_.physical->address;
    // Without a source address, connections cannot be picked out, so that direction is dropped;
    // when both lists end up empty, nothing is posted.
    if (!source || added.empty()) added.clear();
    if (!physicalAddress || removed.empty()) removed.clear();
    if (!added.empty() || !removed.empty()) {
      // Carries the exit's id and copies of the lists, not the session, because the session may be
      // replaced before this item runs. `this` is used only after the lifetime token has been
      // locked.
      queue_->post([this, alive = host_.lifetime(), id = exit->id, source, added = std::move(added),
                    physicalAddress, removed = std::move(removed)] {
        // The engine is held while the connections are reset.
        if (std::shared_ptr<const void> held = alive.lock())
          resetMovedConnections(id, source, added, physicalAddress, removed);
      });
    }
  }
  return report;
}

void RoutePass::resetMovedConnections(const UUID& exitID, std::optional<IPv4Address> source,
                                      const std::vector<RouteSpec>& toDirect,
                                      std::optional<IPv4Address> physicalAddress,
                                      const std::vector<RouteSpec>& toExit) {
  // Read again instead of trusting the pass that posted the work: a different exit, or one whose
  // routes are no longer active, makes the lists meaningless.
  const std::shared_ptr<ExitSession>& exit = host_.exit();
  if (!exit || exit->id != exitID || !exit->routesActive()) return;
  // Only what is still so: a pass in between may have moved a network back.
  auto isDirect = [this](const RouteSpec& spec) {
    auto installed = reconciler_.installed.find(spec);
    return installed != reconciler_.installed.end() &&
           installed->second.kind() == RoutePurpose::Kind::direct;
  };
  std::vector<IPv4Network> added;
  for (const RouteSpec& spec : toDirect)
    if (isDirect(spec)) added.push_back(spec.destination);
  if (source && !added.empty()) {
    // reset() hands back a text only when it failed; that goes to the exit's log, and the other
    // direction is still tried.
    if (std::optional<std::string> failure = environment_.connectionReset->reset(*source, added))
      logs_->appendConnection(exit->id,
                              tr("Пелорин: соединения через выход к адресам «прямо в интернет» не "
                                 "закрылись: %@",
                                 *failure));
  }
  // The opposite test: a network counts as returned to the exit only while no direct route for it
  // is installed.
  std::vector<IPv4Network> removed;
  for (const RouteSpec& spec : toExit)
    if (!isDirect(spec)) removed.push_back(spec.destination);
  if (physicalAddress && !removed.empty()) {
    if (std::optional<std::string> failure =
            environment_.connectionReset->reset(*physicalAddress, removed))
      logs_->appendConnection(exit->id,
                              tr("Пелорин: прямые соединения к адресам, вернувшимся в выход, не "
                                 "закрылись: %@",
                                 *failure));
  }
}

// The last exit is the final resort and may itself be empty when no exit has run yet; the callers
// then drop the line or show a dash.
std::optional<UUID> RoutePass::routeOwner(const RoutePurpose& purpose) const {
  const std::shared_ptr<ExitSession>& exit = host_.exit();
  if (purpose.profileID()) return purpose.profileID();
  if (exit) return exit->id;
  return lastExitID_;
}

// Successes, failures and removals go to the log of the connection that owns the route, while
// routes that would not go away go to the watchdog log. `before` supplies the purposes of routes
// that are no longer installed.
void RoutePass::logRouteReport(const ReconcileReport& report,
                               const std::unordered_map<RouteSpec, RoutePurpose>& before) {
  // Each connection's lines in order, written together: a large direct list
  // gives a line for every route.
  std::map<UUID, std::vector<std::string>> lines;
  // A line without an owner is dropped, since there is no connection log to put it in.
  const auto note = [&lines](const std::optional<UUID>& owner, std::string text) {
    if (owner) lines[*owner].push_back(std::move(text));
  };
  for (const PlannedRoute& route : report.added)
    note(routeOwner(route.purpose),
         tr("Пелорин: маршрут %@ поставлен (%@)", route.spec.description(), route.purpose.label()));
  for (const PlannedRoute& route : report.repaired)
    note(routeOwner(route.purpose), tr("Пелорин: маршрут %@ пропадал и поставлен заново (%@)",
                                       route.spec.description(), route.purpose.label()));
  for (const PlannedRoute& route : report.replacedForeign)
    note(routeOwner(route.purpose),
         tr("Пелорин: чужой маршрут на %@ заменён своим", route.spec.destination.description()));
  // The key joins route and reason, so a route failing twice for one reason gives one line, and a
  // new reason gives another.
  std::set<std::string> failures;
  for (const auto& [route, reason] : report.failed) {
    const std::string key = route.spec.description() + "|" + reason;
    failures.insert(key);
    if (lastRouteFailures_.count(key) != 0) continue;
    note(routeOwner(route.purpose),
         tr("Пелорин: маршрут %@ не встал: %@", route.spec.description(), reason));
  }
  // Replaced, not extended: a failure absent from this report is forgotten and is logged anew if
  // it comes back.
  lastRouteFailures_ = std::move(failures);
  // Grouped so that each owner gets one line listing its removed routes, instead of a line for
  // each.
  std::map<UUID, std::vector<std::string>> removedBy;
  for (const RouteSpec& spec : report.removed) {
    auto was = before.find(spec);
    // A removed route that was not installed before the pass has no known purpose, so it is
    // credited like an exit-wide one: to the current exit, or else to the last.
    std::optional<UUID> owner =
        was != before.end() ? routeOwner(was->second) : routeOwner(RoutePurpose::exitWide());
    if (owner) removedBy[*owner].push_back(spec.description());
  }
  for (const auto& [owner, specs] : removedBy)
    note(owner, tr("Пелорин: сняты маршруты %@", joinText(specs, ", ")));
  for (const auto& [owner, texts] : lines) logs_->appendConnectionLines(owner, texts);
  for (const auto& [spec, reason] : report.failedRemovals) {
    const std::string result = tr("маршрут %@ не снялся: %@", spec.description(), reason);
    // Shares loggedNotes_ with the planner's notes; a removal that keeps failing for the same
    // reason is recorded once although it is retried.
    if (!loggedNotes_.insert(result).second) continue;
    auto was = before.find(spec);
    std::optional<UUID> owner = was != before.end() ? routeOwner(was->second) : std::nullopt;
    WatchdogRecord record;
    record.time = environment_.clock();
    record.profileID = owner;
    record.profileName = owner ? state_.configuration.displayName(*owner).value_or("—") : "—";
    record.check = tr("Маршруты");
    record.result = result;
    record.action = tr("остаётся в ledger.json, повтор на следующей сверке");
    logs_->appendWatchdog(record);
  }
}

// `installed` is a hash map without a stable order, so sorting makes equal sets of routes give
// equal ledgers, which LedgerFile can then recognise as already on disk. The other parts of
// ledger_ are written as they stand.
bool RoutePass::saveLedger() {
  std::vector<RouteSpec> routes;
  routes.reserve(reconciler_.installed.size() + reconciler_.undeleted.size());
  for (const auto& [spec, purpose] : reconciler_.installed) routes.push_back(spec);
  routes.insert(routes.end(), reconciler_.undeleted.begin(), reconciler_.undeleted.end());
  std::sort(routes.begin(), routes.end(), Ledger::routeOrderBefore);
  ledger_.routes = std::move(routes);
  return ledgerFile_.save(ledger_);
}

// Only returns what the file held; ledger_ is left untouched, so taking anything over from the
// previous run is up to the caller.
Ledger RoutePass::loadLedger() {
  return ledgerFile_.load();
}

}  // namespace pelorin
