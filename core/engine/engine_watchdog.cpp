// The engine's timers and the watchdog pass they run: routes repaired,
// domains refreshed, every enabled connection checked.

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/config/direct_list.h"
#include "core/engine/tunnel_engine.h"

namespace pelorin {

bool TunnelEngine::timersWanted() const {
  return !enabledProfileIDs().empty() || exits_->exitDNSRestoreDue() || dnsPass_.removalPending();
}

void TunnelEngine::startTimers() {
  timers_->cancel();
  if (timersWanted()) timers_->start(configuration_.watchdog);
}

void TunnelEngine::restartTimersIfNeeded() {
  if (!bootstrapped_) return;
  timers_->update(configuration_.watchdog, timersWanted());
}

void TunnelEngine::cancelTimers() {
  timers_->cancel();
  // A pass whose readings are still being taken does not run.
  ++passGeneration_;
  passReadingsInFlight_ = false;
}

void TunnelEngine::pingTick() {
  internals_->pingTick();
}

namespace {

// Which check watches the routes of a purpose, and whose: the profile's
// own, or the exit's for the routes of the exit and the direct list.
std::pair<CheckKind, std::optional<UUID>> watchingCheck(const RoutePurpose& purpose,
                                                        const std::optional<UUID>& exit) {
  switch (purpose.kind()) {
    case RoutePurpose::Kind::serverBypass:
      return {CheckKind::serverRoute, purpose.profileID()};
    case RoutePurpose::Kind::tunnel:
    case RoutePurpose::Kind::tunnelDNS:
    case RoutePurpose::Kind::tunnelResolved:
      return {CheckKind::profileRoutes, purpose.profileID()};
    case RoutePurpose::Kind::blackhole:
      return {CheckKind::blackhole, purpose.profileID()};
    case RoutePurpose::Kind::direct:
    case RoutePurpose::Kind::directDNS:
      return {CheckKind::directRoutes, exit};
    case RoutePurpose::Kind::exitWide:
      return {CheckKind::tunnelInterface, exit};
    case RoutePurpose::Kind::exitBlackhole:
      return {CheckKind::blackhole, exit};
  }
  return {CheckKind::profileRoutes, std::nullopt};
}

}  // namespace

TunnelEngine::VerifyChoice TunnelEngine::routesWithCheckOn() const {
  const std::optional<UUID> exitID =
      exits_->current() ? std::optional<UUID>(exits_->current()->id) : std::nullopt;
  return [this, exitID](const RoutePurpose& purpose) {
    auto [check, owner] = watchingCheck(purpose, exitID);
    return owner && isCheckEnabled(check, *owner);
  };
}

namespace {

// A pass whose readings went stale this many times in a row reads on the
// queue, so that a stream of changes cannot put the checks off for good.
constexpr int kStaleReadingRounds = 2;

}  // namespace

void TunnelEngine::tick() {
  if (!bootstrapped_ || passReadingsInFlight_) return;
  takePassReadings(0);
}

void TunnelEngine::takePassReadings(int staleRounds) {
  passReadingsInFlight_ = true;
  // The readings do not depend on one another: each runs on a worker of
  // its own, and the last one in hands them all to the queue. They reach
  // only the platform's services, never the engine's state.
  struct Join {
    std::mutex lock;
    int left = 3;
    PassReadings readings;
  };
  auto join = std::make_shared<Join>();
  auto done = [join, queue = queue_, weak = weak_from_this(), changesAtStart = systemChanges_,
               generation = passGeneration_, staleRounds] {
    {
      std::lock_guard hold(join->lock);
      if (--join->left > 0) return;
    }
    queue->post([join, weak, changesAtStart, generation, staleRounds] {
      if (std::shared_ptr<TunnelEngine> engine = weak.lock())
        engine->passReadingsArrived(std::move(join->readings), changesAtStart, generation,
                                    staleRounds);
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
  queue_->runOnWorker([splitDNS = environment_.splitDNS, done] {
    splitDNS->readForPass();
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

std::vector<std::string> TunnelEngine::checkedTunnelInterfaces() const {
  std::vector<std::string> names;
  for (const InternalSession* session : internals_->enabledSessions()) {
    if (session->tunnelInterface() && (session->tunnelReady() || session->routesActive()) &&
        isCheckEnabled(CheckKind::tunnelInterface, session->id))
      names.push_back(*session->tunnelInterface());
  }
  if (const std::shared_ptr<ExitSession>& exit = exits_->current();
      exit && enabledIDs_.contains(exit->id) && exit->utun() && exit->routesActive() &&
      !connection_status::isFailure(exit->status) && exit->phase() != SessionPhase::idle &&
      exit->phase() != SessionPhase::waitingSecrets &&
      isCheckEnabled(CheckKind::tunnelInterface, exit->id))
    names.push_back(*exit->utun());
  return names;
}

void TunnelEngine::passReadingsArrived(PassReadings readings, std::int64_t changesAtStart,
                                       std::int64_t generation, int staleRounds) {
  // The timers were cancelled meanwhile (a stop or an uninstall): no pass.
  if (generation != passGeneration_) return;
  passReadingsInFlight_ = false;
  if (!bootstrapped_) return;
  if (systemChanges_ != changesAtStart) {
    // The engine changed what was read while it was read: the pass would
    // repair from a table that is no longer there. It reads again.
    if (staleRounds < kStaleReadingRounds) {
      takePassReadings(staleRounds + 1);
      return;
    }
    readings.table = environment_.routes->routingTable();
    readings.addresses.clear();
    runPass(readings, false);
    return;
  }
  runPass(readings, true);
}

void TunnelEngine::runPass(const PassReadings& readings, bool dnsReadingTaken) {
  // What the pass reads of the DNS back end serves the whole pass.
  const HeldDNSReadings passReadings(*environment_.splitDNS);
  if (dnsReadingTaken) environment_.splitDNS->useReadingForPass();
  const RoutingTable& table = readings.table;
  foreignFullTunnel_ = environment_.network->foreignVPNRoutes(table, ownTunnelInterfaces());
  // The list is taken once: a check that restarts a session does not change it.
  const std::vector<InternalSession*> sessions = internals_->enabledSessions();
  const std::map<UUID, std::vector<IPv4Address>> previous =
      internals_->refreshDomainsForTick(sessions);

  // The exit is held for the pass: a recovery may replace the engine's.
  const std::shared_ptr<ExitSession> exit =
      exits_->current() && enabledIDs_.contains(exits_->current()->id) ? exits_->current()
                                                                       : nullptr;
  std::vector<IPv4Network> directBefore;
  if (exit && !connection_status::isFailure(exit->status) &&
      isCheckEnabled(CheckKind::directRoutes, exit->id)) {
    directBefore = directs_.directNetworks();
    directs_.resolveInParallel(false);
  }

  const ReconcileReport report = applyRoutes(table, routesWithCheckOn());
  const DNSPass::Report dns = applySplitDNS();

  internals_->checkForTick(sessions, table, report, dns.rewritten, dns.foreignLocations, previous,
                           &readings.addresses);
  if (exit && exits_->current() == exit) {
    ExitCheckInputs inputs;
    inputs.table = &table;
    inputs.repaired = report.repaired;
    inputs.failed = report.failed;
    inputs.rewritten = dns.rewritten;
    inputs.directBefore = directBefore;
    inputs.occupied = report.occupied;
    inputs.addresses = &readings.addresses;
    exits_->checkExitSession(*exit, inputs);
  }
  if (environment_.settings->isLinux() && exits_->current() &&
      enabledIDs_.contains(exits_->current()->id) && exits_->current()->systemApplied)
    exits_->reassertExitSystemSettings(exits_->current());
  exits_->retryExitDNSRestore();
  internals_->expireGatewayPauses();
  proxyBypass_.apply(false);
  // A restore that finished may leave nothing for the timers to watch.
  restartTimersIfNeeded();
  publisher_.publish();
}

}  // namespace pelorin
