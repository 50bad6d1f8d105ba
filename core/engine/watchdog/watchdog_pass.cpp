#include "core/engine/watchdog/watchdog_pass.h"

#include <map>
#include <mutex>
#include <utility>

#include "core/engine/direct/direct_domains.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/engine/routes/route_pass.h"

namespace pelorin {

namespace {

// A pass whose readings went stale this many times in a row reads on the
// queue, so that a stream of changes cannot put the checks off for good.
constexpr int kStaleReadingRounds = 2;

}  // namespace

WatchdogPass::WatchdogPass(WatchdogPassHost& host, const EngineState& state, SystemChanges& changes,
                           EngineEnvironment environment, std::shared_ptr<WorkQueue> queue)
    : host_(host),
      state_(state),
      changes_(changes),
      environment_(std::move(environment)),
      queue_(std::move(queue)) {}

void WatchdogPass::bind(std::weak_ptr<void> owner) {
  owner_ = owner;
  timers_ = std::make_unique<EngineTimers>(
      queue_,
      [owner, this] {
        if (std::shared_ptr<void> alive = owner.lock()) tick();
      },
      [owner, this] {
        if (std::shared_ptr<void> alive = owner.lock()) host_.internalSessions().pingTick();
      },
      [owner, this] {
        if (std::shared_ptr<void> alive = owner.lock()) host_.physicalNetworkChanged();
      });
}

bool WatchdogPass::timersWanted() const {
  return !state_.enabledProfileIDs().empty() || host_.exitSessions().exitDNSRestoreDue() ||
         host_.dnsRemovalPending();
}

void WatchdogPass::startTimers() {
  timers_->cancel();
  if (timersWanted()) timers_->start(state_.configuration.watchdog);
}

void WatchdogPass::restartTimersIfNeeded() {
  if (!state_.bootstrapped) return;
  timers_->update(state_.configuration.watchdog, timersWanted());
}

void WatchdogPass::cancelTimers() {
  timers_->cancel();
  // A pass whose readings are still being taken does not run.
  ++generation_;
  readingsInFlight_ = false;
}

void WatchdogPass::tick() {
  if (!state_.bootstrapped || readingsInFlight_) return;
  takeReadings(0);
}

void WatchdogPass::takeReadings(int staleRounds) {
  readingsInFlight_ = true;
  // The readings do not depend on one another: each runs on a worker of
  // its own, and the last one in hands them all to the queue. They reach
  // only the platform's services, never the engine's state.
  struct Join {
    std::mutex lock;
    int left = 3;
    Readings readings;
  };
  auto join = std::make_shared<Join>();
  auto done = [join, queue = queue_, owner = owner_, pass = this, changesAtStart = systemChanges_,
               generation = generation_, staleRounds] {
    {
      std::lock_guard hold(join->lock);
      if (--join->left > 0) return;
    }
    queue->post([join, owner, pass, changesAtStart, generation, staleRounds] {
      if (std::shared_ptr<void> alive = owner.lock())
        pass->readingsArrived(std::move(join->readings), changesAtStart, generation, staleRounds);
    });
  };
  queue_->runOnWorker([routes = environment_.routes, join, done] {
    RoutingTable table = routes->routingTable();
    {
      std::lock_guard hold(join->lock);
      join->readings.table = std::move(table);
    }
    done();
  });
  queue_->runOnWorker([dnsManager = environment_.dnsManager, done] {
    dnsManager->readForPass();
    done();
  });
  queue_->runOnWorker(
      [network = environment_.network, names = checkedTunnelInterfaces(), join, done] {
        InterfaceAddressReadings addresses;
        for (const std::string& name : names) addresses[name] = network->interfaceAddresses(name);
        {
          std::lock_guard hold(join->lock);
          join->readings.addresses = std::move(addresses);
        }
        done();
      });
}

std::vector<std::string> WatchdogPass::checkedTunnelInterfaces() const {
  std::vector<std::string> names;
  for (const InternalSession* session : host_.internalSessions().enabledSessions()) {
    if (session->tunnelInterface() && (session->tunnelReady() || session->routesActive()) &&
        state_.isCheckEnabled(CheckKind::tunnelInterface, session->id))
      names.push_back(*session->tunnelInterface());
  }
  if (const std::shared_ptr<ExitSession>& exit = host_.exitSessions().current();
      exit && state_.isEnabled(exit->id) && exit->utun() && exit->routesActive() &&
      !connection_status::isFailure(exit->status()) && exit->phase() != SessionPhase::idle &&
      exit->phase() != SessionPhase::waitingSecrets &&
      state_.isCheckEnabled(CheckKind::tunnelInterface, exit->id))
    names.push_back(*exit->utun());
  return names;
}

void WatchdogPass::readingsArrived(Readings readings, std::int64_t changesAtStart,
                                   std::int64_t generation, int staleRounds) {
  // The timers were cancelled meanwhile (a stop or an uninstall): no pass.
  if (generation != generation_) return;
  readingsInFlight_ = false;
  if (!state_.bootstrapped) return;
  if (systemChanges_ != changesAtStart) {
    // The engine changed what was read while it was read: the pass would
    // repair from a table that is no longer there. It reads again.
    if (staleRounds < kStaleReadingRounds) {
      takeReadings(staleRounds + 1);
      return;
    }
    readings.table = environment_.routes->routingTable();
    readings.addresses.clear();
    run(readings, false);
    return;
  }
  run(readings, true);
}

void WatchdogPass::run(const Readings& readings, bool dnsReadingTaken) {
  InternalSessions& internals = host_.internalSessions();
  ExitSessions& exits = host_.exitSessions();
  // What the pass reads of the DNS back end serves the whole pass.
  const HeldDNSReadings passReadings(*environment_.dnsManager);
  if (dnsReadingTaken) environment_.dnsManager->useReadingForPass();
  const RoutingTable& table = readings.table;
  host_.noteForeignFullTunnel(table);
  // The list is taken once: a check that restarts a session does not change it.
  const std::vector<InternalSession*> sessions = internals.enabledSessions();
  const std::map<UUID, std::vector<IPv4Address>> previous =
      internals.refreshDomainsForTick(sessions);

  // The exit is held for the pass: a recovery may replace the engine's.
  const std::shared_ptr<ExitSession> exit =
      exits.current() && state_.isEnabled(exits.current()->id) ? exits.current() : nullptr;
  std::vector<IPv4Network> directBefore;
  if (exit && !connection_status::isFailure(exit->status()) &&
      state_.isCheckEnabled(CheckKind::directRoutes, exit->id)) {
    directBefore = host_.directDomains().directNetworks();
    host_.directDomains().resolveInParallel(false);
  }

  // At once: the checks read the report; the watched routes are verified.
  const ReconcileReport report = changes_.applyRoutesNow(
      table,
      RoutePass::routesWithCheckOn(
          state_, exits.current() ? std::optional<UUID>(exits.current()->id) : std::nullopt));
  const DNSPass::Report dns = changes_.applyDNSNow();

  internals.checkForTick(sessions, table, report, dns.rewritten, dns.foreignLocations, previous,
                         &readings.addresses);
  if (exit && exits.current() == exit) {
    ExitCheckInputs inputs;
    inputs.table = &table;
    inputs.repaired = report.repaired;
    inputs.failed = report.failed;
    inputs.rewritten = dns.rewritten;
    inputs.directBefore = directBefore;
    inputs.occupied = report.occupied;
    inputs.addresses = &readings.addresses;
    exits.checkExitSession(*exit, inputs);
  }
  if (environment_.settings->isLinux() && exits.current() &&
      state_.isEnabled(exits.current()->id) && exits.current()->systemApplied)
    exits.reassertExitSystemSettings(exits.current());
  exits.retryExitDNSRestore();
  internals.expireGatewayPauses();
  changes_.requestProxy(false);
  // What the pass and its checks asked for is applied while the readings
  // are held, and before the timers look at what is left to do.
  changes_.applyNow();
  // A restore that finished may leave nothing for the timers to watch.
  restartTimersIfNeeded();
  changes_.requestPublish();
}

}  // namespace pelorin
