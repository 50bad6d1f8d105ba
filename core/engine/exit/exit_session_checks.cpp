#include "core/engine/exit/exit_session_checks.h"

#include <algorithm>
#include <array>

#include "core/base/text_joining.h"
#include "core/config/profile_kind.h"
#include "core/engine/checks/check_runner.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kHandshakeFreshSeconds = 180;
constexpr double kHandshakeGraceSeconds = 20;
constexpr double kPathMTUAgainSeconds = 600;

bool isDirectPurpose(const RoutePurpose& purpose) {
  return purpose.kind() == RoutePurpose::Kind::direct ||
         purpose.kind() == RoutePurpose::Kind::directDNS;
}

void replaceWord(std::string& text, std::string_view from, std::string_view to) {
  if (from == to) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::shared_ptr<ExitSessionChecks> ExitSessionChecks::make(
    ExitCheckHost& host, const EngineState& state, SystemChanges& changes, bool& relayRunning,
    EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
    std::shared_ptr<WorkQueue> queue, CheckLog& checkLog) {
  return std::shared_ptr<ExitSessionChecks>(
      new ExitSessionChecks(host, state, changes, relayRunning, std::move(environment),
                            std::move(logs), std::move(queue), checkLog));
}

ExitSessionChecks::ExitSessionChecks(ExitCheckHost& host, const EngineState& state,
                                     SystemChanges& changes, bool& relayRunning,
                                     EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                                     std::shared_ptr<WorkQueue> queue, CheckLog& checkLog)
    : host_(host),
      state_(state),
      changes_(changes),
      exitDNSRunning_(relayRunning),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)),
      checkLog_(checkLog) {}

std::string ExitSessionChecks::checkTitle(CheckKind check) const {
  return environment_.texts.checkTitle(check, ProfileKind::exit);
}

std::string ExitSessionChecks::wireGuardText(std::string text) const {
  replaceWord(text, "wireguard-go", environment_.wireGuard->backendName());
  replaceWord(text, "utun", environment_.wireGuard->interfaceName());
  return text;
}

void ExitSessionChecks::logCheck(const UUID& id, CheckKind check, bool ok,
                                 const std::string& result, const std::string& action) {
  TimePoint at = environment_.clock();
  if (!checkLog_.admit(id, check, ok, result, action, at, queue_->now())) return;
  WatchdogRecord record;
  record.time = environment_.clock();
  record.ok = ok;
  record.profileID = id;
  record.profileName = state_.configuration.displayName(id).value_or("—");
  record.check = checkTitle(check);
  record.result = result;
  record.action = action;
  logs_->appendWatchdog(record);
}

void ExitSessionChecks::failExitCheck(CheckKind check, const std::string& result, bool& recovering,
                                      ExitSession& session) {
  std::string action = recoveryAction(recovering, [&] { return host_.recoverExit(session); });
  logCheck(session.id, check, false, result, action);
}

// One check pass over the exit. It holds the run as the pass found it: a
// recovery may end that run, and the later checks still judge the tunnel it
// had.
class ExitSessionChecks::CheckPass : public CheckPassValues {
 public:
  CheckPass(ExitSessionChecks& checks, ExitSession& session, const ExitCheckInputs& inputs);

  // The checks of a pass, in the order they run.
  static const std::array<CheckRow<CheckPass>, 14> kChecks;

  bool isOn(CheckKind check) const { return checks_.state_.isCheckEnabled(check, id); }

  // Only an exit that is starting, running or waiting for its retry is
  // checked; one that failed for good, is idle or waits for its secrets is
  // not.
  CheckEnd endUnlessUnderWay();
  // While the tunnel is up, a half of the default route that another VPN
  // holds is a conflict that ends the pass.
  CheckEnd endOnHeldHalves();
  // Another VPN's full-tunnel routes are a conflict that ends the pass.
  CheckEnd endOnForeignFullTunnel();
  // The reject halves stand only while the tunnel's halves are not there.
  CheckEnd checkBlackhole();
  // The routes past the exit and their DNS entries stand, and their
  // domains resolve.
  CheckEnd checkDirectRoutes();
  // An exit waiting for its retry has no process: its wait is recorded
  // under the process check (when that check is on), and no later check
  // runs.
  CheckEnd waitForRetry();
  // The WireGuard process or kernel handle runs (none pending a hard
  // restart recovers).
  CheckEnd checkProcess();
  // The tunnel's interface exists with an address, and its halves stand.
  CheckEnd checkTunnelInterface();
  // While the tunnel is up, the last handshake is read again, and a fresh
  // one marks the exit connected.
  CheckEnd refreshHandshake();
  // The last handshake is fresh, or the tunnel still has its grace after
  // the start.
  CheckEnd checkHandshake();
  // The /32 to the exit server leaves by the physical network.
  CheckEnd checkServerRoute();
  // The external address is looked up again when it is due.
  CheckEnd checkExternalAddress();
  // The path MTU is measured again when it is due and none is in flight.
  CheckEnd checkPathMTU();
  // The exit's local DNS relay is probed while the exit is connected
  // through it.
  CheckEnd checkExitDNS();

 private:
  void log(CheckKind check, bool ok, const std::string& result, const std::string& action) {
    checks_.logCheck(id, check, ok, result, action);
  }
  void fail(CheckKind check, const std::string& result) {
    checks_.failExitCheck(check, result, recovering, session_);
  }
  // Whether the last handshake is fresh by the clock now.
  bool handshakeFresh() const {
    return session_.lastHandshake &&
           (checks_.environment_.clock() - *session_.lastHandshake).count() <
               kHandshakeFreshSeconds;
  }

  ExitSessionChecks& checks_;
  ExitSession& session_;
  const ExitCheckInputs& inputs_;
  const bool routesActive_;
  const std::optional<std::string> utun_;
};

const std::array<CheckRow<ExitSessionChecks::CheckPass>, 14> ExitSessionChecks::CheckPass::kChecks =
    {{
        {std::nullopt, &CheckPass::endUnlessUnderWay},
        {std::nullopt, &CheckPass::endOnHeldHalves},
        {std::nullopt, &CheckPass::endOnForeignFullTunnel},
        {CheckKind::blackhole, &CheckPass::checkBlackhole},
        {CheckKind::directRoutes, &CheckPass::checkDirectRoutes},
        {std::nullopt, &CheckPass::waitForRetry},
        {CheckKind::process, &CheckPass::checkProcess},
        {CheckKind::tunnelInterface, &CheckPass::checkTunnelInterface},
        {std::nullopt, &CheckPass::refreshHandshake},
        {CheckKind::session, &CheckPass::checkHandshake},
        {CheckKind::serverRoute, &CheckPass::checkServerRoute},
        {std::nullopt, &CheckPass::checkExternalAddress},
        {std::nullopt, &CheckPass::checkPathMTU},
        {CheckKind::exitDNS, &CheckPass::checkExitDNS},
    }};

ExitSessionChecks::CheckPass::CheckPass(ExitSessionChecks& checks, ExitSession& session,
                                        const ExitCheckInputs& inputs)
    : CheckPassValues{session.id, checks.environment_.clock()},
      checks_(checks),
      session_(session),
      inputs_(inputs),
      routesActive_(session.routesActive()),
      utun_(session.utun()) {}

void ExitSessionChecks::checkExitSession(ExitSession& session, const ExitCheckInputs& inputs) {
  CheckPass pass(*this, session, inputs);
  runChecks(CheckPass::kChecks, pass);
}

CheckEnd ExitSessionChecks::CheckPass::endUnlessUnderWay() {
  if (connection_status::isFailure(session_.status()) || session_.phase() == SessionPhase::idle ||
      session_.phase() == SessionPhase::waitingSecrets) {
    return CheckEnd::passEnds;
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::endOnHeldHalves() {
  if (!routesActive_) return CheckEnd::next;
  for (const auto& [route, reason] : inputs_.failed) {
    if (route.purpose.kind() != RoutePurpose::Kind::exitWide) continue;
    std::optional<std::vector<IPv4Address>> addresses;
    if (utun_) addresses = checks_.environment_.network->interfaceAddresses(*utun_);
    // Only an address another route holds is a conflict; a failure of its
    // own (a time-out of ip) is judged by the interface check below.
    bool occupied = std::find(inputs_.occupied.begin(), inputs_.occupied.end(), route.spec) !=
                    inputs_.occupied.end();
    if (addresses && !addresses->empty() && occupied) {
      checks_.host_.reportExitVPNConflict(
          session_, tr("маршрут %@ не встаёт: %@", route.spec.description(), reason));
      return CheckEnd::passEnds;
    }
    break;
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::endOnForeignFullTunnel() {
  const std::vector<KernelRoute>& foreign = checks_.state_.foreignFullTunnel;
  if (foreign.empty()) return CheckEnd::next;
  std::string routes = joinText(foreign, ", ", [](const KernelRoute& route) {
    return route.label + " → " + route.interface;
  });
  checks_.host_.reportExitVPNConflict(session_,
                                      tr("появился чужой полнотуннельный маршрут: %@", routes));
  return CheckEnd::passEnds;
}

CheckEnd ExitSessionChecks::CheckPass::checkBlackhole() {
  // The block stands behind the tunnel's halves all along: it only acts
  // while they are not there.
  std::int64_t rejects = 0;
  std::int64_t tunnelHalves = 0;
  for (const auto& [spec, purpose] : checks_.host_.reconciler().installed) {
    if (purpose.kind() == RoutePurpose::Kind::exitBlackhole) ++rejects;
    if (purpose.kind() == RoutePurpose::Kind::exitWide) ++tunnelHalves;
  }
  if (rejects > 0 && tunnelHalves == 0) {
    log(CheckKind::blackhole, false, tr("выход не подключён"),
        tr("0/1 и 128/1 — reject, адреса «прямо в интернет» идут мимо"));
  } else if (routesActive_) {
    log(CheckKind::blackhole, true, tr("выход подключён, reject не нужен"), tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkDirectRoutes() {
  ExitCheckHost& host = checks_.host_;
  const std::pair<PlannedRoute, std::string>* failedDirect = nullptr;
  for (const auto& entry : inputs_.failed) {
    if (isDirectPurpose(entry.first.purpose)) {
      failedDirect = &entry;
      break;
    }
  }
  std::int64_t repairedDirect = 0;
  for (const PlannedRoute& route : inputs_.repaired) {
    if (isDirectPurpose(route.purpose)) ++repairedDirect;
  }
  std::vector<std::string> rewritten;
  for (const SplitDNSEntry& entry : inputs_.rewritten) {
    if (entry.owner.isDirectList()) rewritten.push_back(entry.domain.value());
  }
  std::vector<std::string> failing;
  for (const DomainName& domain : host.directDomains()) {
    if (host.isDirectDomainFailing(domain)) failing.push_back(domain.value());
  }
  if (failedDirect) {
    log(CheckKind::directRoutes, false,
        tr("маршрут %@ не встаёт: %@", failedDirect->first.spec.description(),
           failedDirect->second),
        tr("повтор на следующей проверке"));
  } else if (repairedDirect > 0 || !rewritten.empty()) {
    SplitDNSTexts texts = checks_.environment_.dnsManager->texts();
    std::vector<std::string> parts;
    if (repairedDirect > 0) parts.push_back(tr("маршрутов пропадало: %@", repairedDirect));
    if (!rewritten.empty()) {
      parts.push_back(texts.directRewrittenPrefix + ": " + joinText(rewritten, ", "));
    }
    log(CheckKind::directRoutes, false, joinText(parts, "; "),
        texts.isResolverFiles() ? tr("возвращены маршрут и resolver") : texts.directAction);
  } else if (!failing.empty()) {
    log(CheckKind::directRoutes, false,
        tr("DNS физической сети не ответил: %@", joinText(failing, ", ")),
        tr("старые /32 оставлены"));
  } else if (const bool lookupChanged = host.takeDirectLookupChanged();
             host.directNetworks() != inputs_.directBefore || lookupChanged) {
    log(CheckKind::directRoutes, false, tr("сменились адреса доменов"), tr("обновлены /32"));
  } else {
    std::int64_t installed = 0;
    for (const auto& [spec, purpose] : host.reconciler().installed) {
      if (isDirectPurpose(purpose)) ++installed;
    }
    log(CheckKind::directRoutes, true, tr("маршрутов мимо выхода: %@", installed), tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::waitForRetry() {
  if (session_.phase() != SessionPhase::waitingRetry) return CheckEnd::next;
  if (!isOn(CheckKind::process)) return CheckEnd::passEnds;
  double left = session_.retryAt() ? std::max(0.0, (*session_.retryAt() - at).count()) : 0.0;
  log(CheckKind::process, false, tr("процесса нет"),
      tr("ждём попытку %@: через %@", session_.attempts, secondsText(left)));
  return CheckEnd::passEnds;
}

CheckEnd ExitSessionChecks::CheckPass::checkProcess() {
  if (session_.process() && session_.process()->isRunning()) {
    std::int32_t pid = session_.process()->processIdentifier();
    std::string result = pid > 0 ? checks_.wireGuardText(tr("wireguard-go работает (pid %@)", pid))
                                 : tr("%@ работает", checks_.environment_.wireGuard->backendName());
    log(CheckKind::process, true, result, tr("ничего"));
  } else if (!session_.pendingHardRestart) {
    fail(CheckKind::process, checks_.wireGuardText(tr("процесса wireguard-go нет")));
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkTunnelInterface() {
  if (!routesActive_) return CheckEnd::next;
  const EngineEnvironment& environment = checks_.environment_;
  std::string name = utun_.value_or(environment.wireGuard->interfaceName());
  std::optional<std::vector<IPv4Address>> addresses;
  if (utun_) addresses = interfaceAddressesRead(*environment.network, inputs_.addresses, *utun_);
  bool halvesRepaired =
      std::any_of(inputs_.repaired.begin(), inputs_.repaired.end(), [](const PlannedRoute& route) {
        return route.purpose.kind() == RoutePurpose::Kind::exitWide;
      });
  if (!addresses || addresses->empty()) {
    fail(CheckKind::tunnelInterface, tr("интерфейса %@ нет или он без адреса", name));
  } else if (halvesRepaired) {
    log(CheckKind::tunnelInterface, false, tr("пропадали 0/1 и 128/1 через %@", name),
        tr("возвращены маршруты"));
  } else {
    log(CheckKind::tunnelInterface, true,
        name + ": " +
            joinText(*addresses, ", ", [](const IPv4Address& a) { return a.description(); }),
        tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::refreshHandshake() {
  if (!routesActive_) return CheckEnd::next;
  checks_.host_.refreshExitHandshake(session_);
  if (handshakeFresh() && session_.status() != ConnectionStatus::connected) {
    checks_.host_.markExitConnected(session_);
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkHandshake() {
  if (!routesActive_) return CheckEnd::next;
  if (handshakeFresh()) {
    log(CheckKind::session, true,
        tr("последнее рукопожатие %@ назад", secondsText((at - *session_.lastHandshake).count())),
        tr("ничего"));
  } else if (session_.startedAt && (at - *session_.startedAt).count() > kHandshakeGraceSeconds) {
    if (!session_.lastHandshake) {
      fail(CheckKind::session, tr("рукопожатия ещё не было"));
    } else {
      fail(CheckKind::session,
           tr("рукопожатия не было %@", secondsText((at - *session_.lastHandshake).count())));
    }
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkServerRoute() {
  ExitCheckHost& host = checks_.host_;
  const std::optional<PhysicalNetwork>& physical = checks_.state_.physical;
  if (!session_.endpoint || !physical || physical->subnet.contains(*session_.endpoint)) {
    return CheckEnd::next;
  }
  std::int64_t repaired = 0;
  for (const PlannedRoute& route : inputs_.repaired) {
    if (route.purpose == RoutePurpose::serverBypass(id)) ++repaired;
  }
  ExitCheckHost::RouteVerdict verdict =
      host.verifyBypassRoute(*session_.endpoint, *physical, inputs_.table);
  if (repaired > 0 || verdict.problem) {
    verdict = host.verifyBypassRoute(*session_.endpoint, *physical, nullptr);
  }
  if (verdict.problem) {
    log(CheckKind::serverRoute, false, *verdict.problem,
        repaired > 0 ? tr("возвращён обходной маршрут") : tr("ничего"));
  } else if (repaired > 0) {
    log(CheckKind::serverRoute, false,
        tr("обходной /32 до %@ пропадал", session_.endpoint->description()),
        tr("возвращён обходной маршрут"));
  } else {
    log(CheckKind::serverRoute, true,
        tr("%@ через %@", session_.endpoint->description(),
           verdict.interface.value_or(physical->interface)),
        tr("ничего"));
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkExternalAddress() {
  checks_.host_.checkExternalIPv4(session_, false);
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkPathMTU() {
  if (routesActive_ && !session_.mtuInFlight &&
      (!session_.mtuCheckedAt ||
       (checks_.environment_.clock() - *session_.mtuCheckedAt).count() >= kPathMTUAgainSeconds)) {
    checks_.host_.checkExitPathMTU(session_);
  }
  return CheckEnd::next;
}

CheckEnd ExitSessionChecks::CheckPass::checkExitDNS() {
  if (session_.status() == ConnectionStatus::connected && session_.dnsMode == ExitDNSMode::relay &&
      utun_) {
    checks_.startExitDNSCheck(session_);
  }
  return CheckEnd::next;
}

}  // namespace pelorin
