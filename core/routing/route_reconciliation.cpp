/*
 * Brings the kernel's routes in line with a plan and keeps the reconciler's two memories,
 * installed and undeleted, true to what was achieved. A pass works from one snapshot of the
 * routing table: it removes what is no longer wanted, adds or repairs what is planned, then
 * removes old routes whose destination got a new one. Kernel calls go out as a batch where
 * possible, else in parallel or one by one, and their answers are matched to specs by position. A
 * failed removal stays in undeleted and is tried again in the next pass. The report records each
 * change, and the expected table can be worked out from it without another read.
 */
#include "core/routing/route_reconciliation.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Who held the destination matters later: `replacedOwn` means the replace call has already dealt
// with our old route there, while `replacedForeign` is also reported separately.
enum class InstallKind { installed, replacedOwn, replacedForeign, failed };

struct InstallOutcome {
  InstallKind kind;
  std::string reason;     // failed only
  bool occupied = false;  // failed because another route holds the destination
};

using SingleOperation = RouteOperationResult (RouteManaging::*)(const RouteSpec&);

// Runs one operation per spec on several threads and returns the results in the order of `specs`.
// Workers draw the next index from a shared counter, so a slow call does not hold up the rest. The
// operation is called on the same manager from several threads at once, so it must allow that.
std::vector<RouteOperationResult> runParallel(RouteManaging& routes,
                                              const std::vector<RouteSpec>& specs,
                                              SingleOperation operation) {
  std::mutex lock;
  std::unordered_map<std::size_t, RouteOperationResult> results;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t index = next++; index < specs.size(); index = next++) {
      RouteOperationResult result = (routes.*operation)(specs[index]);
      // The lock is taken only after the operation has finished; holding it during the call would
      // make the workers run one at a time.
      std::lock_guard guard(lock);
      results.emplace(index, std::move(result));
    }
  };
  // `hardware_concurrency` may return 0, which the clamp turns into 1. The calling thread is a
  // worker too, so 3 specs on an 8-core machine give a width of 3 but start only 2 threads.
  std::size_t width = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  width = std::min(width, specs.size());
  std::vector<std::jthread> threads;
  for (std::size_t count = 1; count < width; ++count) threads.emplace_back(worker);
  worker();
  for (std::jthread& thread : threads) thread.join();
  std::lock_guard guard(lock);
  std::vector<RouteOperationResult> ordered;
  ordered.reserve(specs.size());
  for (std::size_t index = 0; index < specs.size(); ++index) ordered.push_back(results.at(index));
  return ordered;
}

// Answers are paired with specs by index, so a batch answer of another length is treated like no
// answer at all.
bool answersEach(const std::optional<std::vector<RouteOperationResult>>& answer,
                 std::size_t count) {
  return answer && answer->size() == count;
}

// Returns one result per spec, in the same order, which both callers rely on when they index the
// two lists together. A single spec skips the batch; without a usable batch answer, the routes are
// deleted in parallel if the manager has scoped routes, else in turn.
std::vector<RouteOperationResult> deleteRoutes(RouteManaging& routes,
                                               const std::vector<RouteSpec>& specs) {
  if (specs.empty()) return {};
  if (specs.size() >= 2) {
    std::optional<std::vector<RouteOperationResult>> batch = routes.deleteBatch(specs);
    if (answersEach(batch, specs.size())) return std::move(*batch);
    if (routes.scopedRoutes()) return runParallel(routes, specs, &RouteManaging::deleteRoute);
  }
  std::vector<RouteOperationResult> results;
  results.reserve(specs.size());
  for (const RouteSpec& spec : specs) results.push_back(routes.deleteRoute(spec));
  return results;
}

// Routes still waiting for removal count as own too, so a leftover on a wanted destination is not
// mistaken for someone else's route.
bool isOwn(const RouteReconciler& reconciler, const KernelRoute& occupant) {
  for (const auto& [spec, purpose] : reconciler.installed) {
    if (RoutingTable::matches(occupant, spec)) return true;
  }
  for (const RouteSpec& spec : reconciler.undeleted) {
    if (RoutingTable::matches(occupant, spec)) return true;
  }
  return false;
}

InstallOutcome failedWith(std::string reason) {
  return {InstallKind::failed, std::move(reason)};
}

InstallOutcome occupiedWith(std::string reason) {
  return {InstallKind::failed, std::move(reason), true};
}

// Puts one route into the kernel, replacing what stands in its way where that is allowed. `known`
// is the answer already obtained by a batch or parallel add; when present, the route is not added
// a second time. `table` is the snapshot from the start of the pass, so it does not show changes
// made since.
InstallOutcome install(RouteReconciler& reconciler, const PlannedRoute& route,
                       const RoutingTable& table, std::optional<RouteOperationResult> known) {
  RouteOperationResult result = known ? std::move(*known) : reconciler.routes->add(route.spec);
  // Only `exists` goes on to the replacement below; the other answers settle the outcome here.
  switch (result.kind()) {
    case RouteOperationResult::Kind::ok:
      return {InstallKind::installed, {}};
    case RouteOperationResult::Kind::notFound:
      return failedWith(tr("маршрут не встал"));
    case RouteOperationResult::Kind::failed:
      return failedWith(result.message());
    case RouteOperationResult::Kind::exists:
      break;
  }
  std::vector<KernelRoute> occupants = table.routesTo(route.spec.destination);
  RoutePurpose::Kind kind = route.purpose.kind();
  const bool exitHalf =
      kind == RoutePurpose::Kind::exitWide || kind == RoutePurpose::Kind::exitBlackhole;
  if (exitHalf) {
    // The exit's own block stands behind its tunnel's halves: neither of
    // the two is in the other's way.
    const bool block = route.spec.target.kind() == RouteSpec::Target::Kind::reject;
    std::erase_if(occupants, [&](const KernelRoute& occupant) {
      return (occupant.kind == KernelRoute::Kind::reject) != block && isOwn(reconciler, occupant);
    });
  }
  bool own = std::any_of(occupants.begin(), occupants.end(),
                         [&](const KernelRoute& occupant) { return isOwn(reconciler, occupant); });
  // An exit half never pushes out a foreign route: it fails as occupied and names the first
  // holder. Other purposes go on and replace it. The list can be empty here, when the snapshot
  // shows no holder or only our own opposite route was filtered out, hence the general wording.
  if (!own && exitHalf) {
    std::string holder = occupants.empty()
                             ? tr("другой маршрут")
                             : occupants.front().gatewayLabel + " " + occupants.front().interface;
    return occupiedWith(tr("адрес %@ занят: %@", route.spec.destination.description(), holder));
  }
  RouteOperationResult replaced = reconciler.routes->replace(route.spec, occupants);
  switch (replaced.kind()) {
    case RouteOperationResult::Kind::ok:
      // One own route among the occupants is enough for `replacedOwn`; with an empty list the
      // result counts as foreign.
      return {own ? InstallKind::replacedOwn : InstallKind::replacedForeign, {}};
    case RouteOperationResult::Kind::exists:
      return occupiedWith(
          tr("адрес %@ занят другим маршрутом", route.spec.destination.description()));
    case RouteOperationResult::Kind::notFound:
      return failedWith(tr("маршрут не встал"));
    case RouteOperationResult::Kind::failed:
      return failedWith(replaced.message());
  }
  return failedWith(tr("маршрут не встал"));
}

// Removes the specs from the kernel and records the result in both memories and the report. Specs
// the snapshot does not contain are reported as removed without a kernel call.
void remove(RouteReconciler& reconciler, const std::vector<RouteSpec>& specs,
            const RoutingTableIndex& table, ReconcileReport& report) {
  std::vector<RouteSpec> kept;
  for (const RouteSpec& spec : specs) {
    // The spec leaves `installed` whatever happens next. If the deletion fails it enters
    // `undeleted` below, so it is never in both.
    reconciler.installed.erase(spec);
    if (!table.contains(spec)) {
      reconciler.undeleted.erase(spec);
      report.removed.push_back(spec);
    } else {
      kept.push_back(spec);
    }
  }
  std::vector<RouteOperationResult> results = deleteRoutes(*reconciler.routes, kept);
  for (std::size_t index = 0; index < kept.size(); ++index) {
    const RouteSpec& spec = kept[index];
    const RouteOperationResult& result = results[index];
    switch (result.kind()) {
      case RouteOperationResult::Kind::ok:
      // A route the kernel no longer has counts as removed, since its absence is the goal.
      case RouteOperationResult::Kind::notFound:
        reconciler.undeleted.erase(spec);
        report.removed.push_back(spec);
        break;
      case RouteOperationResult::Kind::exists:
        reconciler.undeleted.insert(spec);
        report.failedRemovals.emplace_back(spec, tr("маршрут не снялся"));
        break;
      case RouteOperationResult::Kind::failed:
        reconciler.undeleted.insert(spec);
        report.failedRemovals.emplace_back(spec, result.message());
        break;
    }
  }
}

}  // namespace

namespace RouteReconciliation {

bool routeOrder(const RouteSpec& left, const RouteSpec& right) {
  if (left.destination.address().value != right.destination.address().value) {
    return left.destination.address().value < right.destination.address().value;
  }
  return left.destination.prefixLength() < right.destination.prefixLength();
}

// Makes the kernel match `planned` and returns what was done. `shouldVerify` decides by purpose
// whether an installed route is checked against the table and repaired; one that is not checked is
// taken to be still in place.
ReconcileReport reconcile(RouteReconciler& reconciler, const std::vector<PlannedRoute>& planned,
                          const std::optional<RoutingTable>& givenTable,
                          const VerifyChoice& shouldVerify) {
  ReconcileReport report;
  // The whole pass judges by this one snapshot, even after it has changed the kernel itself.
  const RoutingTable read = givenTable ? *givenTable : reconciler.routes->routingTable();
  const RoutingTableIndex table(read);

  std::unordered_map<RouteSpec, const PlannedRoute*> wanted;
  std::unordered_set<IPv4Network> wantedDestinations;
  for (const PlannedRoute& route : planned) {
    wanted.emplace(route.spec, &route);
    wantedDestinations.insert(route.spec.destination);
  }
  // A spec that is planned again must leave `undeleted` first, or the removal below would delete a
  // route the plan wants.
  for (const auto& [spec, route] : wanted) reconciler.undeleted.erase(spec);

  std::vector<RouteSpec> superseded;
  std::vector<RouteSpec> firstRemoval;
  for (const auto& [spec, purpose] : reconciler.installed) {
    if (wanted.contains(spec)) continue;
    if (wantedDestinations.contains(spec.destination) && table.contains(spec)) {
      superseded.push_back(spec);
    } else {
      firstRemoval.push_back(spec);
    }
  }
  std::vector<RouteSpec> leftovers;
  for (const RouteSpec& spec : reconciler.undeleted) {
    if (!reconciler.installed.contains(spec)) leftovers.push_back(spec);
  }
  std::sort(leftovers.begin(), leftovers.end(), routeOrder);
  firstRemoval.insert(firstRemoval.end(), leftovers.begin(), leftovers.end());
  remove(reconciler, firstRemoval, table, report);

  // New routes and installed ones to repair go into the kernel in one
  // batch; what the kernel answers for each is then read in plan order,
  // where the first entry of a spec stands for it.
  std::vector<RouteSpec> toAdd;
  std::unordered_set<RouteSpec> seen;
  for (const PlannedRoute& route : planned) {
    // The insert runs first, so a repeated spec is skipped even when its first entry needed no
    // adding.
    if (!seen.insert(route.spec).second || table.contains(route.spec)) continue;
    if (reconciler.installed.contains(route.spec) && !shouldVerify(route.purpose)) continue;
    toAdd.push_back(route.spec);
  }
  std::unordered_map<RouteSpec, RouteOperationResult> known;
  // A single route is left to `install`, which adds it itself. The same happens when there is no
  // usable batch answer and no scoped routes: `known` stays empty and the routes are added one by
  // one in plan order.
  if (toAdd.size() >= 2) {
    std::optional<std::vector<RouteOperationResult>> batch = reconciler.routes->addBatch(toAdd);
    std::vector<RouteOperationResult> results;
    if (answersEach(batch, toAdd.size())) {
      results = std::move(*batch);
    } else if (reconciler.routes->scopedRoutes()) {
      results = runParallel(*reconciler.routes, toAdd, &RouteManaging::add);
    }
    for (std::size_t index = 0; index < results.size(); ++index)
      known.emplace(toAdd[index], results[index]);
  }

  // Holds outcomes of newly added routes only, not of repairs, by destination; the removal of
  // superseded routes reads it at the end.
  std::unordered_map<IPv4Network, InstallKind> outcomes;
  std::unordered_set<RouteSpec> handled;
  for (const PlannedRoute& route : planned) {
    if (!handled.insert(route.spec).second) continue;  // the first entry of a spec stands for it
    auto installed = reconciler.installed.find(route.spec);
    if (installed != reconciler.installed.end()) {
      // The purpose is updated even when the route itself stays untouched, so the memory follows
      // the latest plan.
      installed->second = route.purpose;
      if (!shouldVerify(route.purpose) || table.contains(route.spec)) continue;
      std::optional<RouteOperationResult> result;
      if (auto found = known.find(route.spec); found != known.end()) result = found->second;
      InstallOutcome outcome = install(reconciler, route, read, std::move(result));
      switch (outcome.kind) {
        case InstallKind::installed:
        case InstallKind::replacedOwn:
          report.repaired.push_back(route);
          break;
        case InstallKind::replacedForeign:
          report.repaired.push_back(route);
          report.replacedForeign.push_back(route);
          break;
        case InstallKind::failed:
          report.failed.emplace_back(route, outcome.reason);
          if (outcome.occupied) report.occupied.push_back(route.spec);
          // A failed repair is forgotten, so the next pass that plans this route treats it as new
          // and tries to add it again.
          reconciler.installed.erase(route.spec);
          break;
      }
      continue;
    }
    // A planned route already in the kernel but not in memory is taken over without a kernel call
    // or a report entry. It sets no outcome, so an old route to the same destination is still
    // removed below.
    if (table.contains(route.spec)) {
      reconciler.installed.insert_or_assign(route.spec, route.purpose);
      continue;
    }
    std::optional<RouteOperationResult> result;
    if (auto found = known.find(route.spec); found != known.end()) result = found->second;
    InstallOutcome outcome = install(reconciler, route, read, std::move(result));
    outcomes.insert_or_assign(route.spec.destination, outcome.kind);
    switch (outcome.kind) {
      case InstallKind::installed:
      case InstallKind::replacedOwn:
        reconciler.installed.insert_or_assign(route.spec, route.purpose);
        report.added.push_back(route);
        break;
      case InstallKind::replacedForeign:
        reconciler.installed.insert_or_assign(route.spec, route.purpose);
        report.added.push_back(route);
        report.replacedForeign.push_back(route);
        break;
      case InstallKind::failed:
        report.failed.emplace_back(route, outcome.reason);
        if (outcome.occupied) report.occupied.push_back(route.spec);
        break;
    }
  }

  std::vector<RouteSpec> lateRemoval;
  for (const RouteSpec& spec : superseded) {
    auto outcome = outcomes.find(spec.destination);
    // The replacement has already taken the old route's place, so only the memory and the report
    // change.
    if (outcome != outcomes.end() && outcome->second == InstallKind::replacedOwn) {
      reconciler.installed.erase(spec);
      // The new route did not go in, so the old one stays both in the kernel and in `installed`,
      // and the next pass weighs it again.
      report.removed.push_back(spec);
    } else if (outcome != outcomes.end() && outcome->second == InstallKind::failed) {
      continue;
    } else {
      // The new route stands beside the old one, replaced a foreign one or was there already, so
      // the old one still needs its own deletion.
      lateRemoval.push_back(spec);
    }
  }
  remove(reconciler, lateRemoval, table, report);
  return report;
}

// Works out the table as it should look after the reported changes, without asking the kernel. The
// order matters: removed entries go first, then replaced foreign ones, and only then are new
// entries added, so that a new route is not dropped as one of those it replaced. Scoped entries
// are kept.
RoutingTable tableAfter(const RoutingTable& before, const ReconcileReport& report) {
  // Each removed spec takes the first entry that still matches it; the
  // entries are found by destination, not by a walk of the whole table.
  std::unordered_map<IPv4Network, std::vector<std::size_t>> at;
  for (std::size_t index = 0; index < before.entries.size(); ++index)
    if (!before.entries[index].isScoped) at[before.entries[index].destination].push_back(index);
  std::vector<bool> gone(before.entries.size(), false);
  for (const RouteSpec& spec : report.removed) {
    auto found = at.find(spec.destination);
    if (found == at.end()) continue;
    for (std::size_t index : found->second) {
      if (!gone[index] && RoutingTable::matches(before.entries[index], spec)) {
        gone[index] = true;
        break;
      }
    }
  }
  RoutingTable table;
  table.entries.reserve(before.entries.size());
  for (std::size_t index = 0; index < before.entries.size(); ++index)
    if (!gone[index]) table.entries.push_back(before.entries[index]);
  for (const PlannedRoute& route : report.replacedForeign) {
    // The replacement takes the place of the routes of its kind there: a
    // reject route of a reject route, any other route of any other.
    const bool reject = route.spec.target.kind() == RouteSpec::Target::Kind::reject;
    std::erase_if(table.entries, [&](const KernelRoute& entry) {
      return !entry.isScoped && entry.destination == route.spec.destination &&
             (entry.kind == KernelRoute::Kind::reject) == reject;
    });
  }
  // What was added or repaired goes in where no entry matches it yet (the
  // entries read above, or one added just before).
  const RoutingTableIndex standing(table);
  std::vector<KernelRoute> more;
  std::unordered_multimap<IPv4Network, std::size_t> moreAt;  // places in `more`
  for (const std::vector<PlannedRoute>* routes : {&report.added, &report.repaired}) {
    for (const PlannedRoute& route : *routes) {
      if (standing.contains(route.spec)) continue;
      auto [first, last] = moreAt.equal_range(route.spec.destination);
      if (std::any_of(first, last, [&](const auto& place) {
            return RoutingTable::matches(more[place.second], route.spec);
          }))
        continue;
      // The size before the append is the place the new entry will get. Places stay valid when
      // `more` grows, where pointers to its elements would not.
      moreAt.emplace(route.spec.destination, more.size());
      more.push_back(KernelRoute::of(route.spec));
    }
  }
  table.entries.insert(table.entries.end(), more.begin(), more.end());
  return table;
}

// Removes every own route the kernel still has, from both memories, and returns those deleted by
// this call. With the answers ok, notFound and failed for three routes, the first is returned, the
// second is dropped silently and the third stays in `undeleted`.
std::vector<RouteSpec> removeAll(RouteReconciler& reconciler) {
  const RoutingTable read = reconciler.routes->routingTable();
  const RoutingTableIndex table(read);
  std::vector<RouteSpec> candidates;
  for (const auto& [spec, purpose] : reconciler.installed) {
    if (table.contains(spec)) candidates.push_back(spec);
  }
  for (const RouteSpec& spec : reconciler.undeleted) {
    if (!reconciler.installed.contains(spec) && table.contains(spec)) candidates.push_back(spec);
  }
  std::sort(candidates.begin(), candidates.end(), routeOrder);
  std::vector<RouteOperationResult> results = deleteRoutes(*reconciler.routes, candidates);
  std::vector<RouteSpec> removed;
  std::unordered_set<RouteSpec> kept;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    switch (results[index].kind()) {
      case RouteOperationResult::Kind::ok:
        removed.push_back(candidates[index]);
        break;
      case RouteOperationResult::Kind::exists:
      case RouteOperationResult::Kind::failed:
        kept.insert(candidates[index]);
        break;
      case RouteOperationResult::Kind::notFound:
        break;
    }
  }
  // The memories change only after the kernel has answered. Afterwards nothing counts as
  // installed, and `undeleted` holds just the routes that could not be deleted.
  reconciler.installed.clear();
  reconciler.undeleted = std::move(kept);
  return removed;
}

// Only records the specs; the kernel is not touched. The next `reconcile` removes them, unless the
// plan wants one, which then leaves `undeleted` and is kept if it is in the table. Specs already
// installed are skipped, so none lands in both memories.
void adoptLeftovers(RouteReconciler& reconciler, const std::vector<RouteSpec>& specs) {
  for (const RouteSpec& spec : specs) {
    if (!reconciler.installed.contains(spec)) reconciler.undeleted.insert(spec);
  }
}

std::vector<std::pair<PlannedRoute, std::string>> serverBypassFailures(
    const ReconcileReport& report, const UUID& id) {
  std::vector<std::pair<PlannedRoute, std::string>> failures;
  for (const auto& entry : report.failed) {
    // Comparing whole purposes checks kind and id together, so another connection's bypass
    // failures are left out; the report's order is kept.
    if (entry.first.purpose == RoutePurpose::serverBypass(id)) failures.push_back(entry);
  }
  return failures;
}

}  // namespace RouteReconciliation

}  // namespace pelorin
