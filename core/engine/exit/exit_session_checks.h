#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/check_kind.h"
#include "core/config/pelorin_configuration.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/check_log.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/system_changes.h"
#include "core/log/log_center.h"
#include "core/net/domain_name.h"
#include "core/platform/network_probing.h"
#include "core/platform/routing_table.h"
#include "core/routing/route_reconciler.h"

namespace pelorin {

// What the exit's checks ask of the engine around them, beyond the shared
// state they are given: the routes it installed, the direct-to-internet
// state, and the exit session's own operations (recovery, conflict,
// handshake, external address, path MTU, its DNS relay and system
// settings). The engine is the host in service; tests give their own.
// Called only on the engine's queue.
class ExitCheckHost {
 public:
  struct RouteVerdict {
    std::optional<std::string> interface;
    std::optional<std::string> problem;
  };

  virtual ~ExitCheckHost() = default;

  virtual const RouteReconciler& reconciler() const = 0;
  // The direct-to-internet networks now, and whether a look-up changed them.
  virtual std::vector<IPv4Network> directNetworks() = 0;
  virtual bool takeDirectLookupChanged() = 0;
  // The direct list's valid domains in list order, and which of them fail.
  virtual std::vector<DomainName> directDomains() const = 0;
  virtual bool isDirectDomainFailing(const DomainName& domain) const = 0;
  // Where the /32 to the address leads (the same rule as a gateway's).
  virtual RouteVerdict verifyBypassRoute(IPv4Address address, const PhysicalNetwork& physical,
                                         const RoutingTable* table) = 0;
  // Whether the session is still the engine's exit.
  virtual bool isCurrentExit(const ExitSession& session) const = 0;

  // The exit session's operations.
  virtual std::string recoverExit(ExitSession& session) = 0;
  virtual void reportExitVPNConflict(ExitSession& session, const std::string& text) = 0;
  virtual void refreshExitHandshake(ExitSession& session) = 0;
  virtual void markExitConnected(ExitSession& session) = 0;
  virtual void checkExternalIPv4(ExitSession& session, bool force) = 0;
  virtual void checkExitPathMTU(ExitSession& session) = 0;

  // The exit's local DNS relay and what hangs on it.
  virtual void stopDNSRelay() = 0;
  virtual void updateDNSForwarder() = 0;
  // Empties the shared-network listener addresses and opens them again.
  virtual void reopenSharedDNS() = 0;
  virtual void applyExitSystemSettings(ExitSession& session) = 0;
};

// The inputs of one pass over the exit, from the tick.
struct ExitCheckInputs {
  const RoutingTable* table = nullptr;
  std::vector<PlannedRoute> repaired;
  std::vector<std::pair<PlannedRoute, std::string>> failed;
  std::vector<SplitDNSEntry> rewritten;
  // The direct networks before the tick refreshed the direct domains.
  std::vector<IPv4Network> directBefore;
  // The failed routes whose destination another route holds.
  std::vector<RouteSpec> occupied;
  // The tunnel interface's addresses the pass read before it checked; an
  // interface not in it is read when a check asks.
  const InterfaceAddressReadings* addresses = nullptr;
};

// The watchdog's pass over the exit connection and the health of its local
// DNS relay. Work that leaves the queue (the relay probes) holds this
// object weakly and carries the session's generation.
class ExitSessionChecks : public std::enable_shared_from_this<ExitSessionChecks> {
 public:
  // `relayRunning` is the exit's flag of whether its local DNS relay runs,
  // which a restart of the relay sets; the checks ask `changes` for DNS
  // and publish.
  static std::shared_ptr<ExitSessionChecks> make(ExitCheckHost& host, const EngineState& state,
                                                 SystemChanges& changes, bool& relayRunning,
                                                 EngineEnvironment environment,
                                                 std::shared_ptr<LogCenter> logs,
                                                 std::shared_ptr<WorkQueue> queue,
                                                 CheckLog& checkLog);

  void checkExitSession(ExitSession& session, const ExitCheckInputs& inputs);

  // Exit DNS health (exit_dns_health.cpp).
  void startExitDNSCheck(ExitSession& session);
  void finishExitDNSProbe(ExitSession& session, const GenerationTicket& ticket, bool relayAnswered,
                          std::optional<double> upstream, const std::string& servers,
                          const std::string& interfaceName);
  void judgeExitUpstreamDNS(ExitSession& session, std::optional<double> upstream,
                            const std::string& servers, const std::string& interfaceName);
  void restartExitDNSRelay(ExitSession& session);
  void verifyRestartedDNSRelay(ExitSession& session, const GenerationTicket& ticket);
  void fallBackToDirectExitDNS(ExitSession& session, const std::optional<std::string>& error);

  // The session whose relay probe is in flight, looked up again when the
  // answer comes back; tests and the engine hand the exit in.
  using ExitLookup = std::function<ExitSession*()>;
  void setExitLookup(ExitLookup lookup) { exitLookup_ = std::move(lookup); }

 private:
  class CheckPass;  // one check pass over the exit (exit_session_checks.cpp)

  ExitSessionChecks(ExitCheckHost& host, const EngineState& state, SystemChanges& changes,
                    bool& relayRunning, EngineEnvironment environment,
                    std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue,
                    CheckLog& checkLog);

  void logCheck(const UUID& id, CheckKind check, bool ok, const std::string& result,
                const std::string& action);
  void failExitCheck(CheckKind check, const std::string& result, bool& recovering,
                     ExitSession& session);
  std::string wireGuardText(std::string text) const;
  std::string checkTitle(CheckKind check) const;
  bool isStale(const ExitSession& session, const GenerationTicket& ticket) const;

  ExitCheckHost& host_;
  const EngineState& state_;
  SystemChanges& changes_;
  bool& exitDNSRunning_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::shared_ptr<WorkQueue> queue_;
  CheckLog& checkLog_;
  ExitLookup exitLookup_;
};

}  // namespace pelorin
