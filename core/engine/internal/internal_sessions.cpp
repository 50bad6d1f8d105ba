// The internal sessions' object: the sessions by profile, the current run
// of a late piece of work, the children remembered for the ledger, the texts
// and records every phase writes, and the session's share of the snapshot.
// What a session does in these phases lives in a file of its own:
//   internal_session_start.cpp    starting: launch, output, sign-in, tunnel up
//   internal_session_running.cpp  running: ping, stop, restart, recovery
//   internal_session_retry.cpp    process end and the wait for a retry
//   internal_session_pause.cpp    gateway pauses (one session per login)
// The route verdicts follow below.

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

using internal_phases::verifiesNothing;

namespace {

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
