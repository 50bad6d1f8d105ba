// The watchdog's check pass over one internal session (its table of checks,
// run in order by the runner both kinds share), its TCP probe, the
// recording of check results through the check log, the verdicts on the
// route to the gateway (with the conflict a foreign VPN makes), and the note
// on a gateway that sends nothing back. A failed check recovers the session
// (internal_session_running.cpp) or, at a foreign VPN, halts it for good.

#include <algorithm>
#include <array>

#include "core/base/text_joining.h"
#include "core/config/profile_kind.h"
#include "core/engine/checks/check_runner.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// How long a run may go without its tunnel being ready. The comparison is strict, so exactly 45
// seconds still passes.
constexpr double kSessionGraceSeconds = 45;
// A tunnel is not called silent before this age; a received packet counts as traffic at any age.
constexpr double kTrafficGraceSeconds = 20;
// Bounds the hard restarts spent on a silent gateway. gatewaySilenceNote compares with a literal
// 2, so change both together.
constexpr std::int64_t kSilentRestartLimit = 2;
// The failure text in checkTCPProbe spells out the three seconds itself and has to follow a change
// here.
constexpr double kTCPProbeSeconds = 3;

// Picks the routes that lead into this profile's tunnel. Its gateway bypass and reject routes are
// left out, as other checks judge them.
bool isTunnelPurpose(const RoutePurpose& purpose, const UUID& id) {
  RoutePurpose::Kind kind = purpose.kind();
  return (kind == RoutePurpose::Kind::tunnel || kind == RoutePurpose::Kind::tunnelDNS ||
          kind == RoutePurpose::Kind::tunnelResolved) &&
         purpose.profileID() == id;
}

std::string destinationText(const RouteSpec& spec) {
  return spec.destination.address().description() + "/" +
         std::to_string(spec.destination.prefixLength());
}

std::string dottedList(const std::vector<IPv4Address>& addresses) {
  return joinText(addresses, ", ", [](const IPv4Address& a) { return a.description(); });
}

}  // namespace

// Judges a tunnel by how its packet counters moved since the baseline. With 100 packets sent at
// the baseline and none received since, 102 sent after 30 seconds gives none, and 103 gives
// silent: fewer than three unanswered packets prove nothing.
TrafficVerdict trafficVerdict(const std::optional<InterfaceTraffic>& baseline,
                              const std::optional<InterfaceTraffic>& counters, double elapsed) {
  if (!baseline || !counters) return TrafficVerdict::none;
  // Any difference counts, not just growth, so a counter that wrapped or started again also reads
  // as traffic. This stands before the grace test so that an early packet is accepted at once.
  if (counters->inputPackets != baseline->inputPackets) return TrafficVerdict::traffic;
  if (elapsed < kTrafficGraceSeconds) return TrafficVerdict::none;
  // Unsigned subtraction turns a counter that went backwards into a huge number: 40 after a
  // baseline of 100 gives 2^64 - 60. The upper bound below rejects it, so a reset counter is not
  // taken for silence.
  std::uint64_t sent = static_cast<std::uint64_t>(counters->outputPackets) -
                       static_cast<std::uint64_t>(baseline->outputPackets);
  if (sent >= 3 && sent <= 4294967294ULL) return TrafficVerdict::silent;
  return TrafficVerdict::none;
}

void InternalSessions::logCheck(const UUID& id, CheckKind check, bool ok, const std::string& result,
                                const std::string& action) {
  // The check log decides whether the result deserves a line; one it does not admit is dropped
  // here.
  if (!checkLog_.admit(id, check, ok, result, action, now(), queue_->now())) return;
  watchdog(id, ok, checkTitle(check), result, action);
}

void InternalSessions::failInternalCheck(CheckKind check, const std::string& result,
                                         std::optional<RecoveryAction> action, bool& recovering,
                                         InternalSession& session) {
  // The recovery is settled before the line is logged, because the line names the action taken.
  // The choice is handed over as a callable, and recoveryAction decides by the pass's recovering
  // flag, which all checks of the pass share.
  std::string actionText =
      recoveryAction(recovering, [&] { return chooseInternalRecovery(session, action); });
  logCheck(session.id, check, false, result, actionText);
}

// One check pass over an internal session. It holds the run as the pass
// found it: a recovery may end that run, and the later checks still judge
// the tunnel it had. Each check reads the session itself again, since a
// recovery may have changed it.
class InternalSessions::CheckPass : public CheckPassValues {
 public:
  CheckPass(InternalSessions& sessions, InternalSession& session,
            const InternalCheckInputs& inputs);

  // The checks of a pass, in the order they run.
  static const std::array<CheckRow<CheckPass>, 13> kChecks;

  bool isOn(CheckKind check) const { return sessions_.state_.isCheckEnabled(check, id); }

  // Only a session that is starting, running or waiting for its retry is
  // checked; one that failed for good, is idle, waits for its secrets or
  // is paused is not.
  CheckEnd endUnlessUnderWay();
  // The reject routes on the profile's addresses: put back, standing while
  // the tunnel is down, or gone while it is up.
  CheckEnd checkBlackhole();
  // A session waiting for its retry has no process: its wait is recorded
  // under the process check (when that check is on), and no later check
  // runs.
  CheckEnd waitForRetry();
  // The openfortivpn process runs (none pending a hard restart recovers).
  CheckEnd checkProcess();
  // The tunnel said "Tunnel is up", or it still has its grace after the start.
  CheckEnd checkSession();
  // The tunnel's interface exists and has an address.
  CheckEnd checkTunnelInterface();
  // Traffic to the gateway leaves by its bypass route (or through the
  // exit); a route another VPN holds is a conflict that ends the pass.
  CheckEnd checkServerRoute();
  // A session a recovery removed is no longer checked.
  CheckEnd endIfRemoved();
  // The routes into the tunnel stand; one another VPN holds is a conflict
  // that ends the pass.
  CheckEnd checkProfileRoutes();
  // Packets come back from the gateway; a silent gateway gets at most
  // `kSilentRestartLimit` hard restarts.
  CheckEnd checkTunnelTraffic();
  // The per-domain DNS entries of the profile stand as written.
  CheckEnd checkResolverFiles();
  // The profile's domains resolve, and their DNS server answers.
  CheckEnd checkDNSRefresh();
  // The last TCP probe into the tunnel was answered.
  CheckEnd checkTCPProbe();

 private:
  void log(CheckKind check, bool ok, const std::string& result, const std::string& action) {
    sessions_.logCheck(id, check, ok, result, action);
  }
  // Without an action the recovery is left to chooseInternalRecovery. Only the traffic check asks
  // for a particular one, a hard restart.
  void fail(CheckKind check, const std::string& result,
            std::optional<RecoveryAction> action = std::nullopt) {
    sessions_.failInternalCheck(check, result, action, recovering, session_);
  }

  InternalSessions& sessions_;
  InternalSession& session_;
  // Held by reference, so the inputs must outlive the pass; checkForTick keeps them in a local
  // until the pass returns.
  const InternalCheckInputs& inputs_;
  // These values are copied when the pass begins and do not follow a recovery made halfway. Checks
  // that need the present state read session_ instead.
  const bool tunnelReady_;
  const bool routesActive_;
  const std::optional<std::string> tunnelInterface_;
  const std::optional<TimePoint> connectedAt_;
  const std::optional<InterfaceTraffic> trafficBaseline_;
};

// The order carries meaning. Reject routes are reported before waitForRetry can end the pass, and
// waitForRetry stands before the process check so that a planned wait is not failed as a missing
// process. Rows without a kind are gates rather than checks. The size is repeated in the
// declaration, and a row too few would leave a null entry at the end.
const std::array<CheckRow<InternalSessions::CheckPass>, 13> InternalSessions::CheckPass::kChecks = {
    {
        {std::nullopt, &CheckPass::endUnlessUnderWay},
        {CheckKind::blackhole, &CheckPass::checkBlackhole},
        {std::nullopt, &CheckPass::waitForRetry},
        {CheckKind::process, &CheckPass::checkProcess},
        {CheckKind::session, &CheckPass::checkSession},
        {CheckKind::tunnelInterface, &CheckPass::checkTunnelInterface},
        {CheckKind::serverRoute, &CheckPass::checkServerRoute},
        {std::nullopt, &CheckPass::endIfRemoved},
        {CheckKind::profileRoutes, &CheckPass::checkProfileRoutes},
        {CheckKind::tunnelTraffic, &CheckPass::checkTunnelTraffic},
        {CheckKind::resolverFiles, &CheckPass::checkResolverFiles},
        {CheckKind::dnsRefresh, &CheckPass::checkDNSRefresh},
        {CheckKind::tcpProbe, &CheckPass::checkTCPProbe},
    }};

// The time is read once here, so all checks of the pass measure ages from the same moment.
InternalSessions::CheckPass::CheckPass(InternalSessions& sessions, InternalSession& session,
                                       const InternalCheckInputs& inputs)
    : CheckPassValues{session.id, sessions.now()},
      sessions_(sessions),
      session_(session),
      inputs_(inputs),
      tunnelReady_(session.tunnelReady()),
      routesActive_(session.routesActive()),
      tunnelInterface_(session.tunnelInterface()),
      connectedAt_(session.connectedAt()),
      trafficBaseline_(session.trafficBaseline()) {}

void InternalSessions::checkInternalSession(InternalSession& session,
                                            const InternalCheckInputs& inputs) {
  CheckPass pass(*this, session, inputs);
  runChecks(CheckPass::kChecks, pass);
}

CheckEnd InternalSessions::CheckPass::endUnlessUnderWay() {
  if (connection_status::isFailure(session_.status()) || session_.phase() == SessionPhase::idle ||
      session_.phase() == SessionPhase::waitingSecrets ||
      session_.phase() == SessionPhase::paused) {
    return CheckEnd::passEnds;
  }
  return CheckEnd::next;
}

// Routes put back in this tick are reported ahead of routes merely standing. With neither, a line
// is logged only if the session has its routes; a session still starting with no reject routes
// stays unmentioned.
CheckEnd InternalSessions::CheckPass::checkBlackhole() {
  std::int64_t repairedReject = 0;
  for (const PlannedRoute& route : inputs_.repaired) {
    if (route.purpose == RoutePurpose::blackhole(id)) ++repairedReject;
  }
  std::int64_t installedReject = 0;
  // Repairs come from this tick's report, but the standing routes are read from the reconciler as
  // it is now.
  for (const auto& [spec, purpose] : sessions_.host_.reconciler().installed) {
    if (purpose == RoutePurpose::blackhole(id)) ++installedReject;
  }
  if (repairedReject > 0) {
    log(CheckKind::blackhole, false, tr("reject-маршруты пропадали: %@", repairedReject),
        tr("поставлены заново"));
  } else if (installedReject > 0) {
    log(CheckKind::blackhole, false, tr("туннель не подключён"),
        tr("reject на адреса профиля: %@", installedReject));
  } else if (routesActive_) {
    log(CheckKind::blackhole, true, tr("туннель подключён, reject не нужен"), tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::waitForRetry() {
  if (session_.phase() != SessionPhase::waitingRetry) return CheckEnd::next;
  // With the process check off the wait is not logged, yet the pass still ends: the later checks
  // need a child that does not exist.
  if (!isOn(CheckKind::process)) return CheckEnd::passEnds;
  const std::optional<TimePoint> retryAt = session_.retryAt();
  // A retry already due shows zero, not a negative wait: due at 100 and checked at 103 gives 0.
  double left = retryAt ? std::max(0.0, (*retryAt - at).count()) : 0.0;
  log(CheckKind::process, false, tr("процесса нет"),
      tr("ждём попытку %@: через %@", session_.attempts, secondsText(left)));
  return CheckEnd::passEnds;
}

CheckEnd InternalSessions::CheckPass::checkProcess() {
  if (std::shared_ptr<ManagedProcess> process = session_.process();
      process && process->isRunning()) {
    log(CheckKind::process, true,
        sessions_.named(tr("openfortivpn работает (pid %@)", process->processIdentifier())),
        tr("ничего"));
  } else if (!session_.pendingHardRestart) {
    fail(CheckKind::process, sessions_.named(tr("процесса openfortivpn нет")));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkSession() {
  if (tunnelReady_) {
    // A tunnel not yet ready but within its grace falls through both branches and logs nothing.
    log(CheckKind::session, true, tr("туннель поднят"), tr("ничего"));
  } else if (session_.startedAt && (at - *session_.startedAt).count() > kSessionGraceSeconds) {
    fail(CheckKind::session,
         tr("нет «Tunnel is up» %@ после старта", secondsText((at - *session_.startedAt).count())));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkTunnelInterface() {
  // Before the tunnel is ready there is no interface to expect, so its absence is no failure.
  if (!tunnelReady_ && !routesActive_) return CheckEnd::next;
  const std::optional<std::string>& name = tunnelInterface_;
  NetworkProbing& network = *sessions_.environment_.network;
  std::optional<std::vector<IPv4Address>> addresses;
  // The first look may use the address readings shared by the whole tick, which saves a query for
  // each session.
  if (name) addresses = interfaceAddressesRead(network, inputs_.addresses, *name);
  if (name && addresses && !addresses->empty()) {
    log(CheckKind::tunnelInterface, true, *name + ": " + dottedList(*addresses), tr("ничего"));
    return CheckEnd::next;
  }
  // Asked anew to word the failure: a reading means the interface exists without an address, none
  // means the interface is gone. The check fails in both cases.
  std::optional<std::vector<IPv4Address>> again;
  if (name) again = network.interfaceAddresses(*name);
  if (name && again) {
    fail(CheckKind::tunnelInterface, tr("%@ без адреса", *name));
  } else {
    fail(CheckKind::tunnelInterface, tr("интерфейса %@ нет", name.value_or("ppp")));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkServerRoute() {
  const std::optional<PhysicalNetwork> physical = sessions_.state_.physical;
  // A gateway in the local subnet is reached directly and needs no bypass route. That does not
  // hold for one set to go through the exit, which is checked even then.
  if (!session_.serverAddress || !physical ||
      (!session_.profile.viaExit && physical->subnet.contains(*session_.serverAddress))) {
    return CheckEnd::next;
  }
  const IPv4Address server = *session_.serverAddress;
  std::int64_t repairedServer = 0;
  for (const PlannedRoute& route : inputs_.repaired) {
    if (route.purpose == RoutePurpose::serverBypass(id)) ++repairedServer;
  }
  // Points into the inputs, which stay in place for the whole pass. The first failed bypass route
  // is enough to judge by.
  const std::pair<PlannedRoute, std::string>* failedServer = nullptr;
  for (const auto& entry : inputs_.failed) {
    if (entry.first.purpose == RoutePurpose::serverBypass(id)) {
      failedServer = &entry;
      break;
    }
  }
  RouteVerdict verdict =
      sessions_.verifyGatewayRouteViaExit(session_, server, *physical, inputs_.table);
  // The table was read earlier in the tick and may not show a route repaired since. After a repair
  // or an apparent problem the system is asked directly, so that a stale table does not halt the
  // session as a VPN conflict.
  if (repairedServer > 0 || verdict.problem) {
    verdict = sessions_.verifyGatewayRouteViaExit(session_, server, *physical, nullptr);
  }
  // Must come before the verdict is judged: verifyGatewayRouteViaExit also reports a missing exit
  // as a problem, and the next branch would then halt the session for a foreign VPN when it only
  // has to wait.
  if (session_.profile.viaExit && !sessions_.host_.exitInterfaceForGateway(false)) {
    log(CheckKind::serverRoute, false,
        tr("выход в интернет не подключён: к шлюзу %@ ничего не идёт", server.description()),
        tr("ждём выход"));
  } else if (verdict.problem) {
    sessions_.reportInternalVPNConflict(session_, CheckKind::serverRoute, *verdict.problem);
    // The conflict report has halted the session, so the remaining checks have nothing left to
    // judge.
    return CheckEnd::passEnds;
  } else if (failedServer) {
    std::string problem =
        tr("обходной маршрут до %@ не встал: %@", server.description(), failedServer->second);
    // Only a destination that another route occupies points to a foreign VPN and halts the
    // session. Any other failure is merely logged, without a recovery.
    if (std::find(inputs_.occupied.begin(), inputs_.occupied.end(), failedServer->first.spec) !=
        inputs_.occupied.end()) {
      sessions_.reportInternalVPNConflict(session_, CheckKind::serverRoute, problem);
      return CheckEnd::passEnds;
    }
    // A failure of its own (a time-out of ip): retried by the next pass.
    log(CheckKind::serverRoute, false, problem, tr("повтор на следующей проверке"));
  } else if (repairedServer > 0) {
    log(CheckKind::serverRoute, false, tr("обходной /32 до %@ пропадал", server.description()),
        tr("возвращён обходной маршрут"));
  } else {
    log(CheckKind::serverRoute, true,
        tr("%@ через %@", server.description(), verdict.interface.value_or(physical->interface)),
        tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::endIfRemoved() {
  // Compares addresses and does not read session_, which may be gone by now. Another object found
  // under the same id ends the pass too.
  return sessions_.find(id) == &session_ ? CheckEnd::next : CheckEnd::passEnds;
}

CheckEnd InternalSessions::CheckPass::checkProfileRoutes() {
  if (!routesActive_) return CheckEnd::next;
  std::vector<PlannedRoute> repairedTunnel;
  for (const PlannedRoute& route : inputs_.repaired) {
    if (isTunnelPurpose(route.purpose, id)) repairedTunnel.push_back(route);
  }
  // One failed route decides the outcome; any further ones are not listed.
  const std::pair<PlannedRoute, std::string>* failedTunnel = nullptr;
  for (const auto& entry : inputs_.failed) {
    if (isTunnelPurpose(entry.first.purpose, id)) {
      failedTunnel = &entry;
      break;
    }
  }
  std::string name = tunnelInterface_.value_or("ppp");
  if (failedTunnel) {
    std::optional<std::vector<IPv4Address>> addresses;
    if (tunnelInterface_) {
      // Read again instead of taken from the tick's readings, because the interface may have
      // vanished since, and that would explain the failed route.
      addresses = sessions_.environment_.network->interfaceAddresses(*tunnelInterface_);
    }
    bool occupied = std::find(inputs_.occupied.begin(), inputs_.occupied.end(),
                              failedTunnel->first.spec) != inputs_.occupied.end();
    std::string destination = destinationText(failedTunnel->first.spec);
    // A conflict needs both signs: the tunnel interface has an address, so the route could have
    // been set, and another route holds the destination. Otherwise the fault may lie in the
    // tunnel, and a recovery is tried.
    if (addresses && !addresses->empty() && occupied) {
      sessions_.reportInternalVPNConflict(
          session_, CheckKind::profileRoutes,
          tr("маршрут %@ не встаёт: %@", destination, failedTunnel->second));
      return CheckEnd::passEnds;
    }
    if (addresses && !addresses->empty()) {
      // Not held by another route: a failure of its own, which a restart may cure.
      fail(CheckKind::profileRoutes,
           tr("маршрут %@ не встаёт: %@", destination, failedTunnel->second));
    } else {
      fail(CheckKind::profileRoutes, tr("интерфейса %@ нет, маршрут %@ не встал: %@", name,
                                        destination, failedTunnel->second));
    }
  } else if (!repairedTunnel.empty()) {
    std::vector<std::string> destinations;
    // Names at most three routes; with a fourth the text ends in an ellipsis.
    for (std::size_t i = 0; i < repairedTunnel.size() && i < 3; ++i) {
      destinations.push_back(destinationText(repairedTunnel[i].spec));
    }
    log(CheckKind::profileRoutes, false,
        tr("пропадали маршруты: %@%@", joinText(destinations, ", "),
           repairedTunnel.size() > 3 ? std::string("…") : std::string()),
        tr("возвращены маршруты"));
  } else {
    log(CheckKind::profileRoutes, true,
        tr("маршрутов через %@: %@", name, sessions_.installedRouteCount(id)), tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkTunnelTraffic() {
  // The status is read from the session as it is now, so a recovery earlier in this pass that took
  // it out of connected also stops the traffic check.
  if (session_.status() != ConnectionStatus::connected || !routesActive_ || !connectedAt_) {
    return CheckEnd::next;
  }
  std::optional<InterfaceTraffic> counters;
  if (tunnelInterface_) {
    // Counters that cannot be read give the verdict none, so nothing is logged or restarted on a
    // missing reading.
    counters = sessions_.environment_.network->packetCounters(*tunnelInterface_);
  }
  double elapsed = (at - *connectedAt_).count();
  switch (trafficVerdict(trafficBaseline_, counters, elapsed)) {
    case TrafficVerdict::none:
      break;
    case TrafficVerdict::traffic:
      // One received packet clears the count, so the restart limit applies to silent runs in a
      // row, not to the session's whole life.
      session_.silentRestarts = 0;
      session_.trafficSeen = true;
      session_.gatewaySilent = false;
      log(CheckKind::tunnelTraffic, true, tr("от шлюза идут пакеты"), tr("ничего"));
      break;
    case TrafficVerdict::silent: {
      session_.gatewaySilent = true;
      // The silent verdict is given only when both readings exist, so neither optional can be
      // empty here.
      std::uint64_t sent = static_cast<std::uint64_t>(counters->outputPackets) -
                           static_cast<std::uint64_t>(trafficBaseline_->outputPackets);
      std::string text = tr(
          "за %@ от шлюза не пришло ни одного пакета, отправлено %@: шлюз принял вход, но данные "
          "не доставляет",
          secondsText(elapsed), static_cast<std::int64_t>(sent));
      // Traced from zero: the first silence raises the count to 1 and restarts, the second raises
      // it to 2 and restarts, and the third is only logged. A session without verifyTraffic is
      // never restarted for silence.
      if (session_.verifyTraffic && session_.silentRestarts <= kSilentRestartLimit - 1) {
        // Counted only when no recovery is waiting yet. Otherwise one silent run, seen by several
        // ticks before its restart, would use up the limit alone.
        if (!session_.retryAt() && !session_.pendingHardRestart) session_.silentRestarts += 1;
        fail(CheckKind::tunnelTraffic, text, RecoveryAction::hard);
      } else {
        log(CheckKind::tunnelTraffic, false, text,
            tr("ничего: перезапуск не поможет или уже был (%@ из %@)", session_.silentRestarts,
               kSilentRestartLimit));
      }
      break;
    }
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkResolverFiles() {
  // Without a resolver server the session has no domain entries to compare.
  if (!session_.resolverDNS) return CheckEnd::next;
  DNSManaging& dns = *sessions_.environment_.dnsManager;
  std::vector<DomainName> domains = session_.profile.validDomains();
  SplitDNSTexts texts = dns.texts();
  std::vector<std::string> rewritten;
  for (const SplitDNSEntry& entry : inputs_.rewrittenEntries) {
    // The rewritten entries cover all profiles, so they are narrowed to this one by owner.
    if (entry.owner == ResolverFile::Owner::profile(id)) rewritten.push_back(entry.domain.value());
  }
  std::vector<std::string> foreign;
  for (const std::string& location : inputs_.foreignLocations) {
    for (const DomainName& domain : domains) {
      // Foreign entries carry no owner and are matched by where this profile's domains would be
      // written. Leaving the inner loop at the first match lists a location once, even if several
      // domains share it.
      if (dns.location(domain) == location) {
        foreign.push_back(location);
        break;
      }
    }
  }
  // A foreign entry outranks a rewritten one, since it is left as it stands and needs the user's
  // notice.
  if (!foreign.empty()) {
    log(CheckKind::resolverFiles, false, texts.foreignReport(joinText(foreign, ", ")),
        texts.isResolverFiles() ? tr("ничего: файл не Пелорина") : texts.foreignAction);
  } else if (!rewritten.empty()) {
    log(CheckKind::resolverFiles, false, texts.rewrittenReport(joinText(rewritten, ", ")),
        texts.isResolverFiles() ? tr("записан заново") : texts.rewrittenAction);
  } else {
    log(CheckKind::resolverFiles, true,
        texts.okCountText(static_cast<std::int64_t>(domains.size())), tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkDNSRefresh() {
  std::vector<DomainName> valid = session_.profile.validDomains();
  // The earlier addresses are missing when refreshDomainsForTick passed this session over; there
  // is then nothing to compare with.
  if (!routesActive_ || valid.empty() || !inputs_.previousAddresses) return CheckEnd::next;
  // Silence must outlast two watchdog periods: with a period of 30 seconds, a domain silent for 60
  // is still tolerated and one silent for 61 is not. A single lost answer therefore causes no
  // recovery.
  double window =
      2.0 * static_cast<double>(sessions_.state_.configuration.watchdog.clamped().periodSeconds);
  bool anySilent = false;
  std::vector<std::string> failing;
  for (const DomainName& domain : valid) {
    auto found = session_.domains.find(domain);
    // A domain not resolved yet is neither silent nor failing.
    if (found == session_.domains.end()) continue;
    const DomainResolution& resolution = found->second;
    if (resolution.silentSince && (at - *resolution.silentSince).count() > window) {
      anySilent = true;
    }
    // Needs a recorded status other than ok as well as its detail; a lookup that left no detail is
    // not listed.
    if (resolution.lastStatus && *resolution.lastStatus != DNSLookup::Status::ok &&
        resolution.lastDetail) {
      failing.push_back(domain.value());
    }
  }
  // Sorted before the cut to three, so the names shown do not depend on the order of domains in
  // the profile.
  std::sort(failing.begin(), failing.end());
  std::vector<IPv4Address> current = session_.resolvedDomainAddresses();
  std::optional<IPv4Address> dns =
      session_.resolverDNS ? session_.resolverDNS : session_.effectiveDNSServer();
  // The outcomes are ranked: a silent server calls for a recovery, failing names are only logged,
  // and changed addresses come last. Silence with no known server falls through to the other
  // branches.
  if (anySilent && dns) {
    fail(CheckKind::dnsRefresh, tr("DNS %@ молчит дольше двух периодов", dns->description()));
  } else if (!failing.empty()) {
    failing.resize(std::min<std::size_t>(failing.size(), 3));
    log(CheckKind::dnsRefresh, false, tr("не резолвится: %@", joinText(failing, ", ")),
        tr("старые /32 оставлены до истечения"));
  } else if (current == *inputs_.previousAddresses) {
    log(CheckKind::dnsRefresh, true, tr("адресов: %@", static_cast<std::int64_t>(current.size())),
        tr("ничего"));
  } else {
    log(CheckKind::dnsRefresh, false, tr("сменились A-адреса: %@", dottedList(current)),
        tr("обновлены /32"));
  }
  return CheckEnd::next;
}

CheckEnd InternalSessions::CheckPass::checkTCPProbe() {
  if (session_.status() != ConnectionStatus::connected) return CheckEnd::next;
  std::optional<IPv4Address> target = probeTarget(session_.profile);
  // This is the last row of the table, so ending the pass here skips nothing.
  if (!target || !inputs_.probeResult) return CheckEnd::passEnds;
  if (*inputs_.probeResult) {
    log(CheckKind::tcpProbe, true,
        tr("%@:%@ отвечает", target->description(), session_.profile.tcpProbePort), tr("ничего"));
  } else {
    fail(CheckKind::tcpProbe, tr("нет TCP-соединения с %@:%@ за 3 с", target->description(),
                                 session_.profile.tcpProbePort));
  }
  return CheckEnd::next;
}

std::map<UUID, std::vector<IPv4Address>> InternalSessions::refreshDomainsForTick(
    const std::vector<InternalSession*>& sessions) {
  std::map<UUID, std::vector<IPv4Address>> previous;
  for (InternalSession* session : sessions) {
    if (!session->routesActive() || !state_.isCheckEnabled(CheckKind::dnsRefresh, session->id)) {
      continue;
    }
    // The addresses are noted before the refresh, which may change them; taken afterwards, the
    // comparison would miss what this tick changed. A session absent from the map has its DNS
    // check skipped.
    previous[session->id] = session->resolvedDomainAddresses();
    host_.refreshDomainAddresses(*session, false);
  }
  return previous;
}

void InternalSessions::checkForTick(const std::vector<InternalSession*>& sessions,
                                    const RoutingTable& table, const ReconcileReport& report,
                                    const std::vector<SplitDNSEntry>& rewrittenEntries,
                                    const std::vector<std::string>& foreignLocations,
                                    const std::map<UUID, std::vector<IPv4Address>>& previous,
                                    const InterfaceAddressReadings* addresses) {
  for (InternalSession* session : sessions) {
    // A session the pass removed is no longer checked.
    if (find(session->id) != session) continue;
    InternalCheckInputs inputs;
    inputs.table = &table;
    inputs.repaired = report.repaired;
    inputs.failed = report.failed;
    inputs.occupied = report.occupied;
    inputs.rewrittenEntries = rewrittenEntries;
    inputs.foreignLocations = foreignLocations;
    // No entry leaves previousAddresses empty, which is how checkDNSRefresh knows that no refresh
    // was made.
    if (auto found = previous.find(session->id); found != previous.end()) {
      inputs.previousAddresses = found->second;
    }
    // This is the result of a probe started in an earlier tick. The one started below answers in
    // the background and is judged later.
    inputs.probeResult = session->tcpProbeResult;
    inputs.addresses = addresses;
    checkInternalSession(*session, inputs);
    startTCPProbe(*session);
  }
}

// Starts a background probe if the session is connected and none is in flight. The port is tested
// against the 16-bit range before the cast below, which would otherwise turn 65537 into 1.
void InternalSessions::startTCPProbe(InternalSession& session) {
  std::optional<IPv4Address> target = probeTarget(session.profile);
  if (session.status() != ConnectionStatus::connected ||
      !state_.isCheckEnabled(CheckKind::tcpProbe, session.id) || session.tcpProbeInFlight ||
      !target || !session.tunnelInterface() || session.profile.tcpProbePort < 0 ||
      session.profile.tcpProbePort >= 65536) {
    return;
  }
  // Set before the work is queued, so a tick that comes while the probe still waits does not start
  // a second one.
  session.tcpProbeInFlight = true;
  std::shared_ptr<NetworkProbing> network = environment_.network;
  auto port = static_cast<std::uint16_t>(session.profile.tcpProbePort);
  std::string interfaceName = *session.tunnelInterface();
  IPv4Address address = *target;
  // The background part works on copies and the reply holds a weak reference, so a slow probe
  // neither touches a session off the queue nor keeps the sessions alive. The session is found
  // again by id, as it may have been removed.
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  const UUID id = session.id;
  GenerationTicket ticket = session.generation.ticket();
  queue_->runInBackground(
      [network, address, port, interfaceName] {
        return network->tcpProbe(address, port, interfaceName, kTCPProbeSeconds);
      },
      [weak, id, ticket](bool answered) {
        auto alive = weak.lock();
        if (!alive) return;
        InternalSession* found = alive->find(id);
        if (!found) return;
        // Cleared for a reply from an older run too, or no probe could start again. The result
        // itself is kept only if the ticket still belongs to the present run.
        found->tcpProbeInFlight = false;
        if (alive->current(id, ticket)) found->tcpProbeResult = answered;
      });
}

// --- Route checks -------------------------------------------------------------------

namespace {

std::optional<RouteLookup> findRoute(RouteManaging& routes, IPv4Address address,
                                     const RoutingTable* table) {
  std::optional<RouteLookup> found;
  // The given table is tried first; without one, or when it has no match, the system is asked.
  if (table) found = table->lookup(address);
  if (!found) found = routes.lookup(address);
  // A route read without its device names no interface.
  if (found && found->interface && found->interface->empty()) found->interface.reset();
  return found;
}

}  // namespace

InternalSessions::RouteVerdict InternalSessions::verifyBypassRoute(IPv4Address address,
                                                                   const PhysicalNetwork& physical,
                                                                   const RoutingTable* table) {
  std::optional<RouteLookup> route = findRoute(*environment_.routes, address, table);
  // A route that cannot be read gives an empty verdict, which callers take as no problem: a failed
  // reading must not halt a session as a VPN conflict.
  if (!route) return {};
  if (route->isReject)
    return {std::nullopt, tr("маршрут до шлюза %@ — reject", address.description())};
  if (!route->interface) return {};
  // Any physical interface will do, not just the given network's, which serves only to word the
  // problem below.
  if (environment_.network->isPhysicalInterface(*route->interface)) return {route->interface, {}};
  return {route->interface, tr("маршрут /32 до шлюза %@ через %@ всё равно уходит в %@",
                               address.description(), physical.interface, *route->interface)};
}

InternalSessions::RouteVerdict InternalSessions::verifyGatewayRouteViaExit(
    const InternalSession& session, IPv4Address address, const PhysicalNetwork& physical,
    const RoutingTable* table) {
  if (!session.profile.viaExit) return verifyBypassRoute(address, physical, table);
  // The exit need not be connected yet, only enabled, with routes and not failed. The outer
  // optional answers that; the inner one is the interface the route has to match.
  std::optional<std::optional<std::string>> exitInterface = host_.exitInterfaceForGateway(false);
  if (!exitInterface) {
    return {std::nullopt, tr("выход в интернет не подключён, а шлюз %@ настроен через него",
                             address.description())};
  }
  std::optional<RouteLookup> route = findRoute(*environment_.routes, address, table);
  if (!route) return {};
  if (route->isReject)
    return {std::nullopt, tr("маршрут до шлюза %@ — reject", address.description())};
  if (!route->interface) return {};
  if (*exitInterface && *route->interface == **exitInterface) return {route->interface, {}};
  return {route->interface,
          tr("маршрут /32 до шлюза %@ через выход %@ всё равно уходит в %@", address.description(),
             exitInterface->value_or("?"), *route->interface)};
}

// Ends the session for good, since reconnecting cannot free a route that another VPN holds. The
// texts and log lines are written first, then the session is halted, and reapplyAll comes last so
// that it works from the halted state.
void InternalSessions::reportInternalVPNConflict(InternalSession& session, CheckKind check,
                                                 const std::string& problem) {
  session.uptime.reset();
  session.detail =
      tr("Сессия FortiGate не может выйти мимо другого VPN: %@. Переподключение это не починит: "
         "выключите у того VPN режим «весь трафик» или сам VPN и включите подключение снова.",
         problem);
  connectionLog(session.id, tr("Пелорин: конфликт с чужим VPN: %@", problem));
  watchdog(session.id, false, checkTitle(check), problem, tr("конфликт с чужим VPN, повторов нет"));
  haltInternal(session, SessionFailure::foreignVPNConflict);
  reapplyAll(false);
}

// Words the note by what the traffic check will do next: nothing without verifyTraffic, another
// reconnect while the count is below the limit, and after that only advice to the user.
std::string InternalSessions::gatewaySilenceNote(const InternalSession& session) const {
  std::string note =
      tr("Шлюз принял вход, но ничего не присылает: сеть за туннелем не работает. Так бывает, "
         "когда этим логином только что вошли с другого компьютера и шлюз ещё не отпустил его "
         "сессию.");
  if (!session.verifyTraffic) {
    note +=
        tr(" Выключите и включите подключение. Если сервер просто не отвечает на ICMP, отключите "
           "проверку «%@» в настройках подключения.",
           tr("Пакеты от шлюза"));
  } else if (session.silentRestarts < 2) {
    note += tr(" Пелорин переподключится сам.");
  } else {
    note +=
        tr(" Пелорин уже переподключался, не помогло: выключите и включите подключение, когда "
           "второй компьютер отключится.");
  }
  return note;
}

}  // namespace pelorin
