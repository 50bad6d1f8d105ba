#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/engine_state.h"
#include "core/engine/internal/internal_session_host.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/engine/system_changes.h"
#include "core/platform/dns_managing.h"
#include "core/platform/route_managing.h"
#include "core/text/platform_texts.h"

namespace pelorin::testlab {

// The engine around internal sessions, for session tests: settings, the
// enabled set and the physical network in the state the sessions are given;
// the route pass plans
// the sessions' routes with the real planner and reconciles them with the
// real reconciler over the given route manager; the exit is a set of fields;
// every other pass is counted.
class FakeInternalSessionHost final : public InternalSessionHost {
 public:
  explicit FakeInternalSessionHost(std::shared_ptr<RouteManaging> routes);

  // The sessions whose routes the route pass plans.
  void attach(InternalSessions* sessions) { sessions_ = sessions; }

  const RouteReconciler& reconciler() const override { return reconciler_; }
  GatewayResolution resolveViaPhysicalDNS(const std::string& host) override;
  void refreshDomainAddresses(InternalSession&, bool force) override {
    if (force) ++forcedRefreshes;
  }
  std::optional<std::optional<std::string>> exitInterfaceForGateway(bool requireConnected) override;
  bool exitEnabled() const override { return exitOn; }
  std::optional<IPv4Address> exitTunnelAddress() const override { return exitAddress; }
  void saveProcesses(const TrackedProcesses& tracked) override {
    savedProcesses.push_back(tracked.ids());
  }
  void saveState() override { ++stateSaves; }

  // The settings, secrets, enabled set, physical network and pauses the
  // sessions are made with.
  EngineState state;
  // What the sessions ask of the system, applied through the counted passes
  // below at the end of each block of the test's queue (`applyAtBlockEnds`).
  SystemChanges changes{SystemChanges::Appliers{
      .routes = [this](
                    const std::optional<RoutingTable>&,
                    const SystemChanges::VerifyChoice& verify) { return reconcileRoutes(verify); },
      .dns =
          [this] {
            applySplitDNS();
            return DNSPass::Report{};
          },
      .proxy = [this](bool) { ++proxyPasses; },
      .publish = [this] { ++publishes; },
  }};
  void applyAtBlockEnds(WorkQueue& queue) {
    queue.setBlockEnd([this] { changes.applyNow(); });
  }
  RouteReconciler reconciler_;
  // Names the gateway resolves to; a name not listed resolves nowhere.
  std::map<std::string, IPv4Address> names;

  // The exit as a way to gateways.
  bool exitOn = false;
  bool exitUp = false;         // routes active, no failure status
  bool exitConnected = false;  // connected
  std::optional<std::string> exitInterface;
  std::optional<IPv4Address> exitAddress;
  UUID exitID = UUID::random();

  int publishes = 0;
  int routePasses = 0;
  int splitDNSPasses = 0;
  int proxyPasses = 0;
  int stateSaves = 0;
  int forcedRefreshes = 0;
  std::vector<std::vector<std::int32_t>> savedProcesses;
  ReconcileReport lastReport;
  std::shared_ptr<DNSManaging> splitDNS;

 private:
  // Counted; plans the sessions' routes and reconciles them, keeping the report.
  ReconcileReport reconcileRoutes(const SystemChanges::VerifyChoice& verify);
  // Counted; with `splitDNS` set, the running sessions' domains are applied
  // through it (to their servers on their tunnel) and the rest removed.
  void applySplitDNS();

  InternalSessions* sessions_ = nullptr;
};

}  // namespace pelorin::testlab
