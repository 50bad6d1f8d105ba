// The internal sessions' object: the sessions by profile, the current run
// of a late piece of work, the children remembered for the ledger, the texts
// and records every phase writes, and the session's share of the snapshot.
// What a session does in these phases lives in a file of its own:
//   internal_session_start.cpp    starting: launch, output, sign-in, tunnel up
//   internal_session_running.cpp  running: ping, stop, restart, recovery
//   internal_session_retry.cpp    process end and the wait for a retry
// The other phases follow below.

#include "core/engine/internal/internal_sessions.h"

#include <algorithm>
#include <cmath>

#include "core/base/civil_time.h"
#include "core/base/text_joining.h"
#include "core/base/utf8.h"
#include "core/config/profile_kind.h"
#include "core/engine/domain_resolution.h"
#include "core/engine/internal/internal_session_shared.h"
#include "core/routing/route_planner.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

using internal_phases::kEarlyCloseMinimum;
using internal_phases::kQuickCloseSeconds;
using internal_phases::verifiesNothing;

namespace {

constexpr double kCleanupWindowSeconds = 20;
constexpr double kKickRetryMinimum = 15;
constexpr double kPauseGraceSeconds = 30;

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

bool purposeBelongsTo(const RoutePurpose& purpose, const UUID& id) {
  return RoutePurpose::carriesProfile(purpose.kind()) && purpose.profileID() == id;
}

// --- TrackedProcesses -------------------------------------------------------

bool TrackedProcesses::track(const std::shared_ptr<ManagedProcess>& process) {
  if (!process || process->processIdentifier() <= 0) return false;
  processes_[process->processIdentifier()] = process;
  return true;
}

bool TrackedProcesses::forgetExited() {
  return std::erase_if(processes_, [](const auto& entry) { return !entry.second->isRunning(); }) >
         0;
}

std::vector<std::int32_t> TrackedProcesses::ids() const {
  std::vector<std::int32_t> ids;
  for (const auto& [id, process] : processes_) ids.push_back(id);
  return ids;
}

// --- The object -------------------------------------------------------------

std::shared_ptr<InternalSessions> InternalSessions::make(
    InternalSessionHost& host, EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
    std::shared_ptr<WorkQueue> queue, TrackedProcesses& tracked, CheckLog& checkLog) {
  return std::shared_ptr<InternalSessions>(new InternalSessions(
      host, std::move(environment), std::move(logs), std::move(queue), tracked, checkLog));
}

InternalSessions::InternalSessions(InternalSessionHost& host, EngineEnvironment environment,
                                   std::shared_ptr<LogCenter> logs,
                                   std::shared_ptr<WorkQueue> queue, TrackedProcesses& tracked,
                                   CheckLog& checkLog)
    : host_(host),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)),
      tracked_(tracked),
      checkLog_(checkLog) {}

InternalSession* InternalSessions::find(const UUID& id) {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

InternalSession& InternalSessions::ensure(const InternalProfile& profile) {
  auto found = sessions_.find(profile.id);
  if (found == sessions_.end()) found = sessions_.emplace(profile.id, profile).first;
  return found->second;
}

void InternalSessions::erase(const UUID& id) {
  sessions_.erase(id);
}

std::vector<InternalSession*> InternalSessions::enabledSessions() {
  std::vector<InternalSession*> result;
  for (const InternalProfile& profile : host_.configuration().profiles) {
    if (!host_.isEnabled(profile.id)) continue;
    if (InternalSession* session = find(profile.id)) {
      if (std::find(result.begin(), result.end(), session) == result.end()) {
        result.push_back(session);
      }
    }
  }
  return result;
}

InternalSession* InternalSessions::current(const UUID& id, const GenerationTicket& ticket) {
  InternalSession* session = find(id);
  if (!session || !ticket.isCurrent() || !ticket.isFor(session->generation)) {
    return nullptr;
  }
  return session;
}

// --- Texts and records ---------------------------------------------------------

std::string InternalSessions::named(std::string text) const {
  std::string name = environment_.forti->processName();
  if (name != "openfortivpn") replaceAll(text, "openfortivpn", name);
  return text;
}

std::string InternalSessions::profileName(const UUID& id) const {
  return host_.configuration().displayName(id).value_or("—");
}

std::string InternalSessions::checkTitle(CheckKind check) const {
  return environment_.texts.checkTitle(check, ProfileKind::internal);
}

void InternalSessions::connectionLog(const UUID& id, const std::string& text) {
  logs_->appendConnection(id, text);
}

void InternalSessions::watchdog(const UUID& id, bool ok, const std::string& check,
                                const std::string& result, const std::string& action) {
  WatchdogRecord record;
  record.time = now();
  record.ok = ok;
  record.profileID = id;
  record.profileName = profileName(id);
  record.check = check;
  record.result = result;
  record.action = action;
  logs_->appendWatchdog(record);
}

void InternalSessions::reapplyAll(bool forceProxy) {
  host_.applyRoutes(verifiesNothing);
  host_.applySplitDNS();
  host_.applyProxyBypass(forceProxy);
  host_.publish();
}

void InternalSessions::trackProcess(const std::shared_ptr<ManagedProcess>& process) {
  if (tracked_.track(process)) host_.saveProcesses(tracked_.ids());
}

void InternalSessions::forgetExitedProcesses() {
  if (tracked_.forgetExited()) host_.saveProcesses(tracked_.ids());
}

// --- Route checks -------------------------------------------------------------------

namespace {

std::optional<RouteLookup> findRoute(RouteManaging& routes, IPv4Address address,
                                     const RoutingTable* table) {
  std::optional<RouteLookup> found;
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
  if (!route) return {};
  if (route->isReject)
    return {std::nullopt, tr("маршрут до шлюза %@ — reject", address.description())};
  if (!route->interface) return {};
  if (environment_.network->isPhysicalInterface(*route->interface)) return {route->interface, {}};
  return {route->interface, tr("маршрут /32 до шлюза %@ через %@ всё равно уходит в %@",
                               address.description(), physical.interface, *route->interface)};
}

InternalSessions::RouteVerdict InternalSessions::verifyGatewayRouteViaExit(
    const InternalSession& session, IPv4Address address, const PhysicalNetwork& physical,
    const RoutingTable* table) {
  if (!session.profile.viaExit) return verifyBypassRoute(address, physical, table);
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

void InternalSessions::reportInternalVPNConflict(InternalSession& session, CheckKind check,
                                                 const std::string& problem) {
  session.enter(ConnectionStatus::foreignVPNConflict);
  session.uptime.reset();
  session.detail =
      tr("Сессия FortiGate не может выйти мимо другого VPN: %@. Переподключение это не починит: "
         "выключите у того VPN режим «весь трафик» или сам VPN и включите подключение снова.",
         problem);
  connectionLog(session.id, tr("Пелорин: конфликт с чужим VPN: %@", problem));
  watchdog(session.id, false, checkTitle(check), problem, tr("конфликт с чужим VPN, повторов нет"));
  haltInternal(session);
  reapplyAll(false);
}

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

// --- One session per login ---------------------------------------------------------------

void InternalSessions::handleSessionKicked(InternalSession& session, std::int32_t status,
                                           bool firstLogin, double secondsConnected) {
  session.kickedAt = now();
  std::string seconds = secondsText(secondsConnected);
  std::string title = checkTitle(CheckKind::process);
  std::string result =
      named(tr("openfortivpn завершился (код %@): шлюз закрыл сессию через %@ после входа", status,
               seconds));
  if (firstLogin && secondsConnected < kCleanupWindowSeconds) {
    if (session.status == ConnectionStatus::connected) {
      session.enter(ConnectionStatus::reconnecting);
    }
    std::string delay = secondsText(scheduleInternalRetry(session, kEarlyCloseMinimum));
    session.detail =
        tr("Шлюз закрывает прежнюю сессию этого логина. Повторный вход через %@.", delay);
    connectionLog(session.id,
                  tr("Пелорин: шлюз закрыл новую сессию через %@ после входа, дочищая прежнюю "
                     "сессию этого логина; повтор через %@",
                     seconds, delay));
    watchdog(session.id, false, title, result,
             tr("повтор через %@: шлюз дочищает прежнюю сессию этого логина", delay));
    host_.applyRoutes(verifiesNothing);
    host_.publish();
    return;
  }
  if (secondsConnected < kQuickCloseSeconds) {
    session.kicks += 1;
    if (session.kicks >= 2) {
      connectionLog(session.id,
                    tr("Пелорин: шлюз снова закрыл сессию через %@ после входа: этим логином "
                       "подключено другое устройство, переподключения нет",
                       seconds));
      GatewayPause manual;
      manual.manual = true;
      pauseGateway(
          session.id, manual,
          tr("шлюз второй раз подряд закрыл сессию вскоре после входа (через %@)", seconds));
      return;
    }
  } else {
    session.kicks = 1;
  }
  if (session.status == ConnectionStatus::connected) {
    session.enter(ConnectionStatus::reconnecting);
  }
  std::string delay = secondsText(scheduleInternalRetry(session, kKickRetryMinimum));
  session.detail = tr(
      "Шлюз закрыл сессию: похоже, этим логином подключилось другое устройство. Повтор через %@, "
      "если шлюз не занят.",
      delay);
  connectionLog(session.id,
                tr("Пелорин: шлюз закрыл сессию через %@ после входа; повтор через %@, если шлюз "
                   "не занят другим устройством",
                   seconds, delay));
  watchdog(session.id, false, title, result,
           tr("ждём %@: не выбиваем устройство, которое могло войти этим логином", delay));
  host_.applyRoutes(verifiesNothing);
  host_.publish();
}

HelperResponse InternalSessions::pause(const UUID& id, const std::optional<GatewayPause>& pause) {
  if (!host_.configuration().profile(id)) {
    return HelperResponse::failure(tr("Подключение не найдено"));
  }
  if (!pause) {
    resumeGateway(id, tr("шлюз свободен"));
    return HelperResponse::ok();
  }
  if (!host_.isEnabled(id)) return HelperResponse::ok();
  std::string reason =
      pause->holder ? tr("шлюз держит «%@»", *pause->holder) : tr("шлюз держит другое устройство");
  pauseGateway(id, *pause, reason);
  return HelperResponse::ok();
}

void InternalSessions::pauseGateway(const UUID& id, const GatewayPause& pause,
                                    const std::string& reason) {
  std::map<UUID, GatewayPause>& pauses = host_.gatewayPauses();
  std::optional<GatewayPause> previous;
  if (auto found = pauses.find(id); found != pauses.end()) previous = found->second;
  pauses[id] = pause;
  host_.saveState();
  InternalSession* session = find(id);
  if (!host_.isEnabled(id) || !session) {
    host_.publish();
    return;
  }
  bool wasRunning = session->process && session->process->isRunning();
  enterGatewayPause(*session, pause);
  if (wasRunning) {
    connectionLog(id, named(tr("Пелорин: пауза, openfortivpn останавливается: %@", reason)));
  } else if (!previous) {
    connectionLog(id, tr("Пелорин: пауза: %@", reason));
  }
  if (!previous || !(*previous == pause)) {
    watchdog(id, true, tr("Пауза"), reason, pauseActionText(pause));
  }
  reapplyAll(false);
}

void InternalSessions::enterGatewayPause(InternalSession& session, const GatewayPause& pause) {
  haltInternal(session);
  session.enter(SessionPhase::paused, ConnectionStatus::paused);
  session.uptime.reset();
  session.attempts = 0;
  session.detail.reset();
  session.lastError.reset();
  session.lastErrorHint.reset();
  session.gatewaySilent = false;
  session.silentRestarts = 0;
  session.exitWaitNote.reset();
  armPauseExpiry(session, pause);
}

void InternalSessions::armPauseExpiry(InternalSession& session, const GatewayPause& pause) {
  if (session.pauseWork) session.pauseWork->cancel();
  session.pauseWork.reset();
  if (!pause.until) return;
  double delay = std::max(0.0, (*pause.until - now()).count()) + kPauseGraceSeconds;
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  const UUID id = session.id;
  session.pauseWork = queue_->postDelayed(Seconds(delay), [weak, id, pause] {
    if (auto alive = weak.lock()) alive->pauseExpiryFired(id, pause);
  });
}

void InternalSessions::pauseExpiryFired(const UUID& id, const GatewayPause& pause) {
  std::map<UUID, GatewayPause>& pauses = host_.gatewayPauses();
  auto found = pauses.find(id);
  if (found == pauses.end() || !(found->second == pause)) return;
  resumeGateway(id, tr("срок паузы вышел"));
}

void InternalSessions::expireGatewayPauses() {
  std::vector<UUID> due;
  for (const auto& [id, pause] : host_.gatewayPauses()) {
    if (!pause.until || now() < *pause.until + Seconds(kPauseGraceSeconds)) continue;
    InternalSession* session = find(id);
    if (session && session->phase == SessionPhase::paused) due.push_back(id);
  }
  for (const UUID& id : due) resumeGateway(id, tr("срок паузы вышел"));
}

void InternalSessions::resumeGateway(const UUID& id, const std::string& reason) {
  if (host_.gatewayPauses().erase(id) == 0) return;
  host_.saveState();
  InternalSession* session = find(id);
  if (!session) {
    host_.publish();
    return;
  }
  if (session->pauseWork) session->pauseWork->cancel();
  session->pauseWork.reset();
  session->kicks = 0;
  session->firstLogin = true;
  bool enabled = host_.isEnabled(id);
  if (enabled && session->phase == SessionPhase::paused) {
    watchdog(id, true, tr("Пауза"), tr("пауза снята: %@", reason), tr("подключаемся"));
    connectionLog(id, tr("Пелорин: пауза снята: %@", reason));
    session->attempts = 0;
    session->enter(SessionPhase::idle, ConnectionStatus::connecting);
    startInternal(*session);
    return;
  }
  if (!enabled && session->phase == SessionPhase::paused) {
    session->enter(SessionPhase::idle, ConnectionStatus::disconnected);
  }
  host_.publish();
}

void InternalSessions::clearGatewayPause(const UUID& id) {
  if (host_.gatewayPauses().erase(id) == 0) return;
  if (InternalSession* session = find(id)) {
    if (session->pauseWork) session->pauseWork->cancel();
    session->pauseWork.reset();
  }
  host_.saveState();
}

std::string InternalSessions::pauseActionText(const GatewayPause& pause) const {
  if (pause.manual) return tr("пауза до ручного включения");
  if (!pause.until) return tr("пауза, пока шлюз держит другое устройство");
  return tr("пауза %@", pause.text(now(), TimeZone::local()));
}

bool InternalSessions::holdStoredPause(InternalSession& session) {
  std::map<UUID, GatewayPause>& pauses = host_.gatewayPauses();
  auto found = pauses.find(session.id);
  if (found == pauses.end()) return false;
  const GatewayPause stored = found->second;
  if (session.profile.singleDevice &&
      (!stored.until || now() < *stored.until + Seconds(kPauseGraceSeconds))) {
    enterGatewayPause(session, stored);
    return true;
  }
  clearGatewayPause(session.id);
  return false;
}

void InternalSessions::startSession(const InternalProfile& profile) {
  InternalSession& session = ensure(profile);
  session.profile = profile;
  if (holdStoredPause(session)) return;
  restartInternal(session);
}

// --- Snapshot ---------------------------------------------------------------------------------

void InternalSessions::fillSnapshot(const InternalSession& session,
                                    SessionSnapshot& snapshot) const {
  if (session.certificate) {
    snapshot.certificateSHA256 = session.certificate->sha256;
    snapshot.certificateSubject = session.certificate->subject;
    snapshot.certificateIssuer = session.certificate->issuer;
  }
  if (session.status == ConnectionStatus::connected && session.gatewaySilent) {
    snapshot.silenceNote = gatewaySilenceNote(session);
  }
  auto pause = host_.gatewayPauses().find(session.id);
  if (pause != host_.gatewayPauses().end()) snapshot.pause = pause->second;
  snapshot.kickedAt = session.kickedAt;
}

}  // namespace pelorin
