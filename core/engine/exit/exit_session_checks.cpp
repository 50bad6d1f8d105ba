#include "core/engine/exit/exit_session_checks.h"

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/config/profile_kind.h"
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

std::shared_ptr<ExitSessionChecks> ExitSessionChecks::make(ExitCheckHost& host,
                                                           EngineEnvironment environment,
                                                           std::shared_ptr<LogCenter> logs,
                                                           std::shared_ptr<WorkQueue> queue,
                                                           CheckLog& checkLog) {
  return std::shared_ptr<ExitSessionChecks>(new ExitSessionChecks(
      host, std::move(environment), std::move(logs), std::move(queue), checkLog));
}

ExitSessionChecks::ExitSessionChecks(ExitCheckHost& host, EngineEnvironment environment,
                                     std::shared_ptr<LogCenter> logs,
                                     std::shared_ptr<WorkQueue> queue, CheckLog& checkLog)
    : host_(host),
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
  record.profileName = host_.configuration().displayName(id).value_or("—");
  record.check = checkTitle(check);
  record.result = result;
  record.action = action;
  logs_->appendWatchdog(record);
}

void ExitSessionChecks::failExitCheck(CheckKind check, const std::string& result, bool& recovering,
                                      ExitSession& session) {
  std::string action;
  if (recovering) {
    action = tr("уже восстанавливается");
  } else {
    recovering = true;
    action = host_.recoverExit(session);
  }
  logCheck(session.id, check, false, result, action);
}

void ExitSessionChecks::checkExitSession(ExitSession& session, const ExitCheckInputs& inputs) {
  if (connection_status::isFailure(session.status()) || session.phase() == SessionPhase::idle ||
      session.phase() == SessionPhase::waitingSecrets) {
    return;
  }
  // The run as the pass found it: a recovery below may end it, and the later
  // steps still judge the tunnel it had.
  const bool routesActive = session.routesActive();
  const std::optional<std::string> utun = session.utun();
  bool recovering = false;
  const UUID id = session.id;
  const TimePoint now = environment_.clock();
  auto on = [&](CheckKind check) { return host_.isCheckEnabled(check, id); };

  // The halves held by another VPN while the tunnel is up.
  if (routesActive) {
    for (const auto& [route, reason] : inputs.failed) {
      if (route.purpose.kind() != RoutePurpose::Kind::exitWide) continue;
      std::optional<std::vector<IPv4Address>> addresses;
      if (utun) addresses = environment_.network->interfaceAddresses(*utun);
      // Only an address another route holds is a conflict; a failure of its
      // own (a time-out of ip) is judged by the interface check below.
      bool occupied = std::find(inputs.occupied.begin(), inputs.occupied.end(), route.spec) !=
                      inputs.occupied.end();
      if (addresses && !addresses->empty() && occupied) {
        host_.reportExitVPNConflict(
            session, tr("маршрут %@ не встаёт: %@", route.spec.description(), reason));
        return;
      }
      break;
    }
  }

  // Another VPN's full-tunnel routes.
  const std::vector<KernelRoute>& foreign = host_.foreignFullTunnel();
  if (!foreign.empty()) {
    std::string routes = joinText(foreign, ", ", [](const KernelRoute& route) {
      return route.label + " → " + route.interface;
    });
    host_.reportExitVPNConflict(session, tr("появился чужой полнотуннельный маршрут: %@", routes));
    return;
  }

  if (on(CheckKind::blackhole)) {
    // The block stands behind the tunnel's halves all along: it only acts
    // while they are not there.
    std::int64_t rejects = 0;
    std::int64_t tunnelHalves = 0;
    for (const auto& [spec, purpose] : host_.reconciler().installed) {
      if (purpose.kind() == RoutePurpose::Kind::exitBlackhole) ++rejects;
      if (purpose.kind() == RoutePurpose::Kind::exitWide) ++tunnelHalves;
    }
    if (rejects > 0 && tunnelHalves == 0) {
      logCheck(id, CheckKind::blackhole, false, tr("выход не подключён"),
               tr("0/1 и 128/1 — reject, адреса «прямо в интернет» идут мимо"));
    } else if (routesActive) {
      logCheck(id, CheckKind::blackhole, true, tr("выход подключён, reject не нужен"),
               tr("ничего"));
    }
  }

  if (on(CheckKind::directRoutes)) {
    const std::pair<PlannedRoute, std::string>* failedDirect = nullptr;
    for (const auto& entry : inputs.failed) {
      if (isDirectPurpose(entry.first.purpose)) {
        failedDirect = &entry;
        break;
      }
    }
    std::int64_t repairedDirect = 0;
    for (const PlannedRoute& route : inputs.repaired) {
      if (isDirectPurpose(route.purpose)) ++repairedDirect;
    }
    std::vector<std::string> rewritten;
    for (const SplitDNSEntry& entry : inputs.rewritten) {
      if (entry.owner.isDirectList()) rewritten.push_back(entry.domain.value());
    }
    std::vector<std::string> failing;
    for (const DomainName& domain : host_.directDomains()) {
      if (host_.isDirectDomainFailing(domain)) failing.push_back(domain.value());
    }
    if (failedDirect) {
      logCheck(id, CheckKind::directRoutes, false,
               tr("маршрут %@ не встаёт: %@", failedDirect->first.spec.description(),
                  failedDirect->second),
               tr("повтор на следующей проверке"));
    } else if (repairedDirect > 0 || !rewritten.empty()) {
      SplitDNSTexts texts = environment_.dnsManager->texts();
      std::vector<std::string> parts;
      if (repairedDirect > 0) parts.push_back(tr("маршрутов пропадало: %@", repairedDirect));
      if (!rewritten.empty()) {
        parts.push_back(texts.directRewrittenPrefix + ": " + joinText(rewritten, ", "));
      }
      logCheck(id, CheckKind::directRoutes, false, joinText(parts, "; "),
               texts.isResolverFiles() ? tr("возвращены маршрут и resolver") : texts.directAction);
    } else if (!failing.empty()) {
      logCheck(id, CheckKind::directRoutes, false,
               tr("DNS физической сети не ответил: %@", joinText(failing, ", ")),
               tr("старые /32 оставлены"));
    } else if (const bool lookupChanged = host_.takeDirectLookupChanged();
               host_.directNetworks() != inputs.directBefore || lookupChanged) {
      logCheck(id, CheckKind::directRoutes, false, tr("сменились адреса доменов"),
               tr("обновлены /32"));
    } else {
      std::int64_t installed = 0;
      for (const auto& [spec, purpose] : host_.reconciler().installed) {
        if (isDirectPurpose(purpose)) ++installed;
      }
      logCheck(id, CheckKind::directRoutes, true, tr("маршрутов мимо выхода: %@", installed),
               tr("ничего"));
    }
  }

  if (session.phase() == SessionPhase::waitingRetry) {
    if (!on(CheckKind::process)) return;
    double left = session.retryAt() ? std::max(0.0, (*session.retryAt() - now).count()) : 0.0;
    logCheck(id, CheckKind::process, false, tr("процесса нет"),
             tr("ждём попытку %@: через %@", session.attempts, secondsText(left)));
    return;
  }
  if (on(CheckKind::process)) {
    if (session.process() && session.process()->isRunning()) {
      std::int32_t pid = session.process()->processIdentifier();
      std::string result = pid > 0 ? wireGuardText(tr("wireguard-go работает (pid %@)", pid))
                                   : tr("%@ работает", environment_.wireGuard->backendName());
      logCheck(id, CheckKind::process, true, result, tr("ничего"));
    } else if (!session.pendingHardRestart) {
      failExitCheck(CheckKind::process, wireGuardText(tr("процесса wireguard-go нет")), recovering,
                    session);
    }
  }

  if (on(CheckKind::tunnelInterface) && routesActive) {
    std::string name = utun.value_or(environment_.wireGuard->interfaceName());
    std::optional<std::vector<IPv4Address>> addresses;
    if (utun) addresses = interfaceAddressesRead(*environment_.network, inputs.addresses, *utun);
    bool halvesRepaired =
        std::any_of(inputs.repaired.begin(), inputs.repaired.end(), [](const PlannedRoute& route) {
          return route.purpose.kind() == RoutePurpose::Kind::exitWide;
        });
    if (!addresses || addresses->empty()) {
      failExitCheck(CheckKind::tunnelInterface, tr("интерфейса %@ нет или он без адреса", name),
                    recovering, session);
    } else if (halvesRepaired) {
      logCheck(id, CheckKind::tunnelInterface, false, tr("пропадали 0/1 и 128/1 через %@", name),
               tr("возвращены маршруты"));
    } else {
      logCheck(id, CheckKind::tunnelInterface, true,
               name + ": " +
                   joinText(*addresses, ", ", [](const IPv4Address& a) { return a.description(); }),
               tr("ничего"));
    }
  }

  auto fresh = [&] {
    return session.lastHandshake &&
           (environment_.clock() - *session.lastHandshake).count() < kHandshakeFreshSeconds;
  };
  if (routesActive) {
    host_.refreshExitHandshake(session);
    if (fresh() && session.status() != ConnectionStatus::connected)
      host_.markExitConnected(session);
  }

  if (on(CheckKind::session) && routesActive) {
    if (fresh()) {
      logCheck(
          id, CheckKind::session, true,
          tr("последнее рукопожатие %@ назад", secondsText((now - *session.lastHandshake).count())),
          tr("ничего"));
    } else if (session.startedAt && (now - *session.startedAt).count() > kHandshakeGraceSeconds) {
      if (!session.lastHandshake) {
        failExitCheck(CheckKind::session, tr("рукопожатия ещё не было"), recovering, session);
      } else {
        failExitCheck(
            CheckKind::session,
            tr("рукопожатия не было %@", secondsText((now - *session.lastHandshake).count())),
            recovering, session);
      }
    }
  }

  const std::optional<PhysicalNetwork>& physical = host_.physical();
  if (on(CheckKind::serverRoute) && session.endpoint && physical &&
      !physical->subnet.contains(*session.endpoint)) {
    std::int64_t repaired = 0;
    for (const PlannedRoute& route : inputs.repaired) {
      if (route.purpose == RoutePurpose::serverBypass(id)) ++repaired;
    }
    ExitCheckHost::RouteVerdict verdict =
        host_.verifyBypassRoute(*session.endpoint, *physical, inputs.table);
    if (repaired > 0 || verdict.problem) {
      verdict = host_.verifyBypassRoute(*session.endpoint, *physical, nullptr);
    }
    if (verdict.problem) {
      logCheck(id, CheckKind::serverRoute, false, *verdict.problem,
               repaired > 0 ? tr("возвращён обходной маршрут") : tr("ничего"));
    } else if (repaired > 0) {
      logCheck(id, CheckKind::serverRoute, false,
               tr("обходной /32 до %@ пропадал", session.endpoint->description()),
               tr("возвращён обходной маршрут"));
    } else {
      logCheck(id, CheckKind::serverRoute, true,
               tr("%@ через %@", session.endpoint->description(),
                  verdict.interface.value_or(physical->interface)),
               tr("ничего"));
    }
  }

  host_.checkExternalIPv4(session, false);

  if (routesActive && !session.mtuInFlight &&
      (!session.mtuCheckedAt ||
       (environment_.clock() - *session.mtuCheckedAt).count() >= kPathMTUAgainSeconds)) {
    host_.checkExitPathMTU(session);
  }

  if (session.status() == ConnectionStatus::connected && session.dnsMode == ExitDNSMode::relay &&
      utun && on(CheckKind::exitDNS)) {
    startExitDNSCheck(session);
  }
}

}  // namespace pelorin
