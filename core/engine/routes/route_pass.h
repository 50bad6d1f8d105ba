#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/uuid.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/routes/ledger_file.h"
#include "core/engine/routes/route_pass_host.h"
#include "core/log/log_center.h"
#include "core/routing/route_plan.h"
#include "core/routing/route_reconciler.h"
#include "core/store/ledger.h"

namespace pelorin {

// The engine's one way to bring the kernel's routes in line with what runs:
// every route of the running sessions planned, the kernel reconciled with
// the plan, what changed written to the connections' logs, and the ledger
// that records the routes (and every other change the engine made to the
// system) kept on disk.
//
// Owned by the engine; every entry runs on the engine's queue.
class RoutePass {
 public:
  using VerifyChoice = std::function<bool(const RoutePurpose&)>;

  // Reads the engine's shared `state`, which outlives it.
  RoutePass(RoutePassHost& host, const EngineState& state, EngineEnvironment environment,
            std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue);

  RoutePass(const RoutePass&) = delete;
  RoutePass& operator=(const RoutePass&) = delete;

  // Plans every route of what runs and reconciles the kernel with it; the
  // table is read when none is given. Each new route note is logged once;
  // the ledger is written when its routes differ from the reconciler's or
  // the last write failed. Connections the pass moved are reset in a work
  // item of their own right after this one (`resetMovedConnections`).
  ReconcileReport apply(const std::optional<RoutingTable>& table = std::nullopt,
                        const VerifyChoice& shouldVerify = nullptr);
  // Resets the connections a route pass moved: those from the tunnel's
  // address to the networks that went direct, and those from the physical
  // address to the ones that went back into the exit; only while that exit
  // still runs and each network is still so.
  void resetMovedConnections(const UUID& exitID, std::optional<IPv4Address> source,
                             const std::vector<RouteSpec>& toDirect,
                             std::optional<IPv4Address> physicalAddress,
                             const std::vector<RouteSpec>& toExit);
  // What the route planner needs of the exit: none while no exit is
  // enabled or it is in a failure status.
  std::optional<ExitRouteInput> exitRouteInput() const;
  // Which routes a pass verifies: those whose owner has the route check
  // that watches them on.
  VerifyChoice routesWithCheckOn() const;
  // The same for the given exit, read from `state` (which outlives the
  // choice) when it is asked.
  static VerifyChoice routesWithCheckOn(const EngineState& state, std::optional<UUID> exitID);
  // Counts the passes, so that a pass that follows another can tell
  // whether the table it was given is still the last one changed.
  std::int64_t passes() const { return passes_; }

  // The routes installed and those still to be removed.
  RouteReconciler& reconciler() { return reconciler_; }
  const RouteReconciler& reconciler() const { return reconciler_; }

  // The record of every change the engine made to the system.
  Ledger& ledger() { return ledger_; }
  // Writes the ledger with its routes taken from the reconciler (installed
  // and still to be removed, in route order). False when the file could not
  // be written: reported once per distinct error, retried by the next call.
  bool saveLedger();
  // The previous run's ledger; a damaged file is set aside and reported,
  // and reads as the empty ledger.
  Ledger loadLedger();

 private:
  void logRouteReport(const ReconcileReport& report,
                      const std::unordered_map<RouteSpec, RoutePurpose>& before);
  // The connection whose log a route of the purpose goes to: its profile,
  // else the exit, else the exit that ran last.
  std::optional<UUID> routeOwner(const RoutePurpose& purpose) const;

  RoutePassHost& host_;
  const EngineState& state_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::shared_ptr<WorkQueue> queue_;

  RouteReconciler reconciler_;
  LedgerFile ledgerFile_;
  Ledger ledger_;
  // Set while a ledger save failed, so the next pass writes it again.
  bool ledgerSaveFailed_ = false;
  // Route notes and removal failures already logged once.
  std::set<std::string> loggedNotes_;
  // The route failures of the last pass, logged when they first appear.
  std::set<std::string> lastRouteFailures_;
  // The exit that ran last, owner of its routes' removal.
  std::optional<UUID> lastExitID_;
  std::int64_t passes_ = 0;
};

}  // namespace pelorin
