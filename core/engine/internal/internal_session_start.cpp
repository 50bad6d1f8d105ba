// An internal session's start and its run while it starts: the checks
// before the launch (secrets, configuration, physical network, the gateway's
// address and route), the launch of openfortivpn, its output and the events
// read from it, a refused certificate or sign-in, and the tunnel coming up.
// From here a session runs (internalTunnelUp), waits for its secrets or the
// exit, waits for a retry (failInternalStart, a lost process), or stops at a
// failure that no retry cures (certificate, sign-in, a foreign VPN).

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/engine/internal/internal_session_shared.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

using internal_phases::belongingTo;

namespace {

// Pause between two looks at whether the exit is up, for a session whose gateway is reached
// through it.
constexpr double kExitWaitSeconds = 10;
constexpr double kAddressLookSeconds = 0.25;
// With a pause of 0.25 s, 20 further looks give the interface about 5 s to get an address; the
// 21st look that finds none ends the wait.
constexpr std::int64_t kAddressLooks = 20;
// How long a connection must hold before settleInternalAttempts clears the retry count.
constexpr double kSettleSeconds = 60;

}  // namespace

// --- Start --------------------------------------------------------------------------

void InternalSessions::startInternal(InternalSession& session) {
  // The status is read here, before the start changes anything. The overload below takes the
  // progress from callers that have already chosen it.
  startInternal(session, progressOfStart(session.status()));
}

// One attempt from the beginning: clear what the last one left, then check password,
// configuration, physical network, gateway address and route, and launch last. Each failed check
// hands the session to a waiting, retrying or stopped state and returns, so openfortivpn starts
// only after all of them pass. The progress travels into whichever phase the session enters.
void InternalSessions::startInternal(InternalSession& session, Progress progress) {
  // Read before the lines below clear the reason and the attempt. Outside waitingRetry an old
  // reason is not shown.
  const std::optional<std::string> previous =
      session.phase() == SessionPhase::waitingRetry ? session.retryReason : std::nullopt;
  session.retryReason.reset();
  session.cancelRetry();
  // Output, exits and timers carry the ticket of the generation that created them and hand it to
  // current(). Advancing here, before anything new is posted, separates the leftovers of the
  // earlier attempt from this one.
  session.generation.advance();
  session.resetAttempt();
  session.pendingHardRestart = false;
  session.startedAt = now();
  session.detail.reset();
  // The failed attempt's reason stays in view while the next one runs.
  if (previous) session.detail = tr("Предыдущая попытка: %@", *previous);

  const SecretsBundle& secrets = state_.secrets;
  auto secret = secrets.internals.find(session.id);
  // An empty password counts as a missing one.
  if (secret == secrets.internals.end() || secret->second.password.empty()) {
    // No retry timer is set in this branch: waiting longer does not supply a password, so
    // something else has to start the session again.
    session.enter(InternalWaitingSecrets{progress});
    session.detail =
        tr("У службы пока нет пароля этого подключения: он придёт из хранилища секретов, когда оно "
           "станет доступно.");
    PlatformTexts::MissingSecret missing = environment_.texts.passwordMissing();
    watchdog(session.id, false, tr("Запуск"), missing.state, missing.waiting);
    changes_.requestPublish();
    return;
  }
  // A copy, not a reference into the map, so the launch at the end uses the same value even if the
  // map entry changes during the route work.
  const std::string password = secret->second.password;

  // The result is the problem, and no value means success. A bad configuration waits for corrected
  // settings instead of being retried, since the same input would be refused again.
  if (std::optional<std::string> problem =
          environment_.forti->makeConfiguration(session.profile, password)) {
    rejectInternalConfiguration(session, *problem, progress);
    return;
  }

  // Read anew at each start and kept in the shared state, where checkGatewayPath finds it again
  // once the tunnel is up.
  state_.physical = environment_.network->physicalNetwork();
  if (!state_.physical) {
    failInternalStart(session, tr("нет физической сети: Wi-Fi или Ethernet без IPv4-адреса"),
                      progress);
    return;
  }
  // One snapshot serves the rest of this start, so the address, the interface and the route check
  // describe the same network.
  const PhysicalNetwork physical = *state_.physical;

  GatewayResolution gateway = host_.resolveViaPhysicalDNS(session.profile.host);
  if (!gateway.address) {
    failInternalStart(session, gateway.failure.value_or(tr("не удалось узнать адрес шлюза")),
                      progress);
    return;
  }
  // These are set before any route is applied. checkGatewayPath later verifies the path to this
  // same server address instead of resolving the name again.
  session.serverAddress = gateway.address;
  session.localAddress = physical.address;
  session.physicalInterface = physical.interface;
  InternalStarting starting;
  starting.progress = progress;
  // The starting phase has to be entered before launch(), which takes the run from session.run()
  // and gives up when there is none.
  session.enter(std::move(starting));

  // On false, routeToGateway has already put the session into its next state, so nothing more may
  // be done with it here.
  if (!routeToGateway(session, *gateway.address, physical)) return;
  launch(session, password, *gateway.address);
}

// The gateway is reached through the exit when the profile says so (the
// start waits while the exit is not up), else off the link by its bypass
// route; either leads where it was set.
bool InternalSessions::routeToGateway(InternalSession& session, IPv4Address gateway,
                                      const PhysicalNetwork& physical) {
  // A gateway inside the physical subnet is reached directly on the link. It needs no bypass
  // route, and without viaExit the function returns true with no route applied.
  const bool bypassed = !session.profile.viaExit && !physical.subnet.contains(gateway);
  if (session.profile.viaExit) {
    // The result has two levels: an empty outer value means the exit is not ready, while an empty
    // inner one means it is ready but its interface has no known name, shown as "?".
    if (!host_.exitInterfaceForGateway(true)) {
      waitInternalForExit(session);
      return false;
    }
    // The note is left by waitInternalForExit. Clearing it here reports the end of the wait once,
    // and not again on later starts.
    if (session.exitWaitNote) {
      session.exitWaitNote.reset();
      watchdog(
          session.id, true, tr("Запуск"), tr("выход в интернет подключён"),
          tr("подключаемся к шлюзу через %@", host_.exitInterfaceForGateway(true)->value_or("?")));
    }
    // Through the exit, the local address is that of the exit's tunnel. If the exit gives none,
    // the physical address set by startInternal stays.
    if (std::optional<IPv4Address> tunnel = host_.exitTunnelAddress()) {
      session.localAddress = tunnel;
    }
  } else if (bypassed && !physical.router) {
    // A bypass route needs a router as its next hop, so without one the start fails here and
    // launches nothing.
    failInternalStart(
        session,
        tr("у сети %@ нет роутера: обходной маршрут до шлюза не поставить", physical.interface),
        progressOfStart(session.status()));
    return false;
  }
  if (!session.profile.viaExit && !bypassed) return true;
  // At once: the gateway's route is checked in the kernel before openfortivpn starts.
  changes_.applyRoutesNow();
  // The verdict comes from a check made after the routes were applied, so it shows where the
  // gateway's traffic really goes, not just what was requested.
  RouteVerdict verdict = session.profile.viaExit
                             ? verifyGatewayRouteViaExit(session, gateway, physical, nullptr)
                             : verifyBypassRoute(gateway, physical, nullptr);
  // A gateway route that leads elsewhere is reported as a conflict with another VPN and does not
  // go through failInternalStart, so no ordinary retry is scheduled here.
  if (verdict.problem) {
    reportInternalVPNConflict(session, CheckKind::serverRoute, *verdict.problem);
    return false;
  }
  return true;
}

// Launches openfortivpn for the attempt that startInternal prepared. The process reports back
// through two handlers that carry the session's id and ticket rather than a pointer to it, because
// the session may be gone or restarted by the time they are handled.
void InternalSessions::launch(InternalSession& session, const std::string& password,
                              IPv4Address gateway) {
  LaunchRequest request = environment_.forti->launchRequest(session.profile, password, gateway);
  FortiRun* run = session.run();
  if (!run) return;
  // A new parser for each launch, so a partly read message from an earlier process cannot mix with
  // this one's output.
  run->outputParser = environment_.forti->makeOutputParser();
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  const UUID id = session.id;
  GenerationTicket ticket = session.generation.ticket();
  // Both handlers run on the launcher's threads: they only post. They hold
  // the queue weakly too, since the child outlives a stopped engine.
  std::weak_ptr<WorkQueue> weakQueue = queue_;
  OutputLineHandler onLine = [weak, weakQueue, id, ticket](const std::string& line) {
    std::shared_ptr<WorkQueue> queue = weakQueue.lock();
    // The expired() test only saves a needless post. The object may still go away before the task
    // runs, which is why the task locks the weak pointer again.
    if (!queue || weak.expired()) return;
    // The line is captured by value: the handler gets a reference that need not outlive the call,
    // while the task runs later.
    queue->post([weak, id, ticket, line] {
      if (auto alive = weak.lock()) alive->handleInternalOutput(id, ticket, line);
    });
  };
  ExitHandler onExit = [weak, weakQueue, id, ticket](std::int32_t status) {
    std::shared_ptr<WorkQueue> queue = weakQueue.lock();
    if (!queue || weak.expired()) return;
    queue->post([weak, id, ticket, status] {
      if (auto alive = weak.lock()) alive->handleInternalExit(id, ticket, status);
    });
  };
  std::shared_ptr<ManagedProcess> process;
  try {
    // The launcher reports failure by throwing. The catch turns this into a failed start, so the
    // exception does not leave the method and the usual retry rules apply.
    process = environment_.processes->launch(request, std::move(onLine), std::move(onExit));
  } catch (const std::exception& error) {
    failInternalStart(session, named(tr("openfortivpn не запустился: %@", error.what())),
                      progressOfStart(session.status()));
    return;
  }
  run->process = process;
  trackProcess(process);
  // This text is only for the log line below; a missing interface name shows as "?".
  std::string way;
  if (session.profile.viaExit) {
    std::optional<std::optional<std::string>> exitInterface = host_.exitInterfaceForGateway(false);
    way = tr("выход %@", exitInterface && *exitInterface ? **exitInterface : std::string("?"));
  } else {
    way = session.physicalInterface.value_or("?");
  }
  connectionLog(session.id,
                named(tr("Пелорин: запуск openfortivpn (pid %@): шлюз %@:%@ (%@) через %@",
                         process->processIdentifier(), session.profile.host, session.profile.port,
                         gateway.description(), way)));
  changes_.requestPublish();
}

// Handles settings that makeConfiguration refused. The session shares the waiting phase of a
// missing password, and no timer is set and no attempt counted here, because only a change of
// settings can help.
void InternalSessions::rejectInternalConfiguration(InternalSession& session,
                                                   const std::string& problem, Progress progress) {
  session.enter(InternalWaitingSecrets{progress});
  session.detail = environment_.texts.openfortivpnNotStarted(problem);
  connectionLog(session.id, tr("Пелорин: подключение не запущено: %@", problem));
  watchdog(session.id, false, tr("Запуск"), problem, tr("ждём исправленные настройки"));
  changes_.requestRoutes();
  changes_.requestPublish();
}

// The common end of a start that a later attempt may cure. The session's process check decides
// what follows: when enabled, a retry is scheduled; when disabled, the session goes idle and
// nothing is scheduled.
void InternalSessions::failInternalStart(InternalSession& session, const std::string& reason,
                                         Progress progress) {
  session.detail = reason;
  connectionLog(session.id, tr("Пелорин: подключение не запущено: %@", reason));
  if (state_.isCheckEnabled(CheckKind::process, session.id)) {
    // Scheduling comes first because the message below shows the delay it returns and the attempt
    // count as it stands afterwards.
    double delay = scheduleInternalRetry(session, 0, progress);
    // startInternal shows this reason as the previous attempt's when the retry begins.
    session.retryReason = reason;
    watchdog(session.id, false, tr("Запуск"), reason,
             tr("повтор через %@, попытка %@", secondsText(delay), session.attempts));
  } else {
    session.enter(InternalIdle{});
    watchdog(session.id, false, tr("Запуск"), reason,
             tr("ничего: проверка «%@» выключена", checkTitle(CheckKind::process)));
  }
  changes_.requestRoutes();
  changes_.requestPublish();
}

// Waiting for the exit is not treated as a failed attempt: the method leaves the attempt count and
// retryReason alone and simply looks again after a fixed 10 s, with no growing delay.
void InternalSessions::waitInternalForExit(InternalSession& session) {
  std::string text =
      host_.exitEnabled()
          ? tr("ждём, пока подключится выход в интернет: шлюз настроен через него")
          : tr("выход в интернет выключен, а шлюз настроен через него: включите выход");
  // Drops any timer still pending, so that the one set below is the only one that can start this
  // session.
  session.cancelRetry();
  InternalWaitingRetry waiting;
  // The progress is taken from the status before enter() below replaces the phase.
  waiting.progress = progressOfStart(session.status());
  waiting.retry.retryAt = now() + Seconds(kExitWaitSeconds);
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  GenerationTicket ticket = session.generation.ticket();
  const UUID id = session.id;
  // The timer is stored in the phase together with its due time. Its ticket ties it to this
  // generation, so a start made in the meantime leaves it outdated.
  waiting.retry.retryWork = queue_->postDelayed(Seconds(kExitWaitSeconds), [weak, id, ticket] {
    if (auto alive = weak.lock()) alive->internalRetryFired(id, ticket);
  });
  session.enter(std::move(waiting));
  session.detail = text;
  // Logged only when the text differs from the remembered note. Six waits in a row with the same
  // text give one log entry; if the exit is switched off meanwhile, the text changes and is logged
  // once more.
  if (session.exitWaitNote != text) {
    session.exitWaitNote = text;
    connectionLog(session.id, tr("Пелорин: подключение не запущено: %@", text));
    watchdog(session.id, false, tr("Запуск"), text, tr("подключимся, когда выход будет готов"));
  }
  changes_.requestRoutes();
  changes_.requestPublish();
}

// --- Output ------------------------------------------------------------------------

void InternalSessions::handleInternalOutput(const UUID& id, const GenerationTicket& ticket,
                                            const std::string& line) {
  // Logged before the ticket is checked, so the last lines of a run that has already ended still
  // reach the connection's log.
  connectionLog(id, line);
  InternalSession* session = current(id, ticket);
  FortiOutputParsing* parser = session ? session->outputParser() : nullptr;
  if (!parser) return;
  for (const FortiLogEvent& event : parser->scan(line)) {
    // An event may end the run (a refused sign-in): the rest of the line's
    // events belong to it.
    if (!current(id, ticket)) return;
    handleFortiEvent(*session, event);
  }
}

// Events fall into three groups. Some only record facts or an error text on the session, a refused
// certificate or sign-in halts it, and tunnelUp begins the steps of internalTunnelUp. Recording an
// error does not end the run by itself.
void InternalSessions::handleFortiEvent(InternalSession& session, const FortiLogEvent& event) {
  switch (event.kind()) {
    case FortiLogEvent::Kind::addresses: {
      session.gatewayAddresses = event.addresses();
      const std::vector<IPv4Address>& servers = event.addresses().dnsServers;
      // A missing DNS server is only noted here. Whether it matters depends on the profile having
      // domains, which chooseInternalDNS decides.
      if (servers.empty()) {
        connectionLog(session.id, tr("Пелорин: шлюз не прислал DNS"));
      } else {
        connectionLog(
            session.id,
            tr("Пелорин: шлюз прислал DNS %@; он нужен только доменам этого подключения. "
               "Маршруты и DNS шлюза не применяются",
               joinText(servers, ", ", [](const IPv4Address& a) { return a.description(); })));
      }
      break;
    }
    case FortiLogEvent::Kind::interfaceUp:
      // The name goes to whichever phase holds the run, since the line can arrive before or after
      // the session has begun running. readTunnelAddresses relies on it.
      if (InternalStarting* starting = session.starting()) {
        starting->tunnelInterface = event.name();
      } else if (InternalRunning* running = session.running()) {
        running->tunnelInterface = event.name();
      }
      break;
    case FortiLogEvent::Kind::certificateUntrusted:
      rejectGatewayCertificate(session, event.certificate());
      break;
    case FortiLogEvent::Kind::connectionLost:
      // The first loss is kept and later ones do not replace it.
      if (!session.connectionLoss) session.connectionLoss = event.loss();
      break;
    case FortiLogEvent::Kind::error:
      // Unlike the loss above, a later error replaces an earlier one. The hint is cleared with it,
      // because it would otherwise stand beside an error it does not explain.
      session.lastError = environment_.forti->explainExit(event.text());
      session.lastErrorHint.reset();
      break;
    case FortiLogEvent::Kind::tunnelUp:
      internalTunnelReported(session);
      break;
    case FortiLogEvent::Kind::authFailed:
      rejectInternalLogin(session, std::nullopt);
      break;
    case FortiLogEvent::Kind::otpRequired:
      // A request for a one-time code ends like a refused password, without retries: each new
      // attempt would meet the same request.
      rejectInternalLogin(
          session,
          tr("шлюз просит одноразовый код (2FA), Пелорин такой вход пока не поддерживает"));
      break;
    case FortiLogEvent::Kind::tunnelRejected:
      session.lastError = tr(
          "Шлюз не пустил в туннельный режим: проверьте область (realm) и права группы на шлюзе");
      session.lastErrorHint = tr(
          "Если на шлюзе FortiOS 7.6.3 или новее, туннельного режима SSL-VPN в нём больше нет: к "
          "такому шлюзу Пелорин не подключится, нужен IPsec VPN");
      break;
    case FortiLogEvent::Kind::notRoot:
      session.lastError = named(tr("openfortivpn запущен без прав root"));
      session.lastErrorHint.reset();
      break;
    default:
      break;
  }
}

// --- Certificate and sign-in ---------------------------------------------------------

void InternalSessions::rejectGatewayCertificate(InternalSession& session,
                                                const FortiCertificate& certificate) {
  // Both refusals start with this test, so a repeated event for a session that has already failed
  // does not log, report and halt it a second time.
  if (connection_status::isFailure(session.status())) return;
  if (FortiOutputParsing* parser = session.outputParser()) parser->reset();
  session.certificate = certificate;
  session.uptime.reset();
  session.detail = tr("Шлюз ответил сертификатом, которому нет доверия. SHA-256: %@",
                      InternalProfile::displayFingerprint(certificate.sha256));
  connectionLog(session.id, tr("Пелорин: сертификат шлюза не принят, повторов нет. SHA-256 %@",
                               certificate.sha256));
  // The watchdog entry shows the first 16 characters of the fingerprint; the log has it in full. A
  // shorter string would be shown whole.
  watchdog(session.id, false, tr("Сертификат"),
           tr("шлюз ответил сертификатом без доверия: %@…", certificate.sha256.substr(0, 16)),
           tr("повторов нет: нужен отпечаток в профиле"));
  haltInternal(session, SessionFailure::certificateUntrusted);
  reapplyAll(true);
}

// An absent reason and an empty one both give the general text. The session is halted as
// authFailed, so it stays down until it is started anew.
void InternalSessions::rejectInternalLogin(InternalSession& session,
                                           const std::optional<std::string>& reason) {
  if (connection_status::isFailure(session.status())) return;
  session.uptime.reset();
  if (reason && !reason->empty()) {
    session.detail =
        tr("Шлюз не принял логин или пароль (%@). Повторов нет: исправьте пароль и включите "
           "подключение снова.",
           *reason);
  } else {
    session.detail =
        tr("Шлюз не принял логин или пароль. Повторов нет: исправьте пароль и включите подключение "
           "снова.");
  }
  connectionLog(session.id, tr("Пелорин: шлюз отказал во входе, повторов нет"));
  watchdog(session.id, false, tr("Неверный пароль"), tr("шлюз отказал во входе"),
           tr("повторов нет: «ошибка входа»"));
  haltInternal(session, SessionFailure::authFailed);
  reapplyAll(true);
}

// --- Tunnel up ------------------------------------------------------------------------

void InternalSessions::internalTunnelReported(InternalSession& session) {
  FortiRun* run = session.run();
  // Only the first report of a run counts. A second one would reset the look counter and begin
  // another chain of looks beside the first.
  if (!run || run->tunnelReady) return;
  run->tunnelReady = true;
  run->connectRetries = 0;
  std::string address = session.gatewayAddresses && session.gatewayAddresses->tunnelAddress
                            ? session.gatewayAddresses->tunnelAddress->description()
                            : std::string("?");
  connectionLog(session.id, named(tr("Пелорин: openfortivpn поднял туннель %@, адрес в туннеле %@",
                                     session.tunnelInterface().value_or("ppp"), address)));
  // The ticket is taken now and passed along, so looks repeated later still belong to the
  // generation that reported the tunnel.
  internalTunnelUp(session.id, session.generation.ticket());
}

// Counts the routes the reconciler records as installed for this session. The kernel is not asked;
// connectInternal shows the number in its report.
std::int64_t InternalSessions::installedRouteCount(const UUID& id) const {
  std::int64_t count = 0;
  for (const auto& [spec, purpose] : host_.reconciler().installed) {
    if (purposeBelongsTo(purpose, id)) ++count;
  }
  return count;
}

// One tunnel coming up, as its steps in order: the interface's address, the
// session's DNS (its server's route goes in with the session's own), the
// running phase with the session's own routes, the gateway's path, the
// domains' addresses with the rest of its routes, and the session connected. A step
// may end it early, and `endInternalTunnelUp` handles every such end.
void InternalSessions::internalTunnelUp(const UUID& id, const GenerationTicket& ticket) {
  InternalSession* found = current(id, ticket);
  if (!found) return;
  InternalSession& session = *found;
  // Repeated looks come back here after a pause, so everything is checked again: the session may
  // have failed or been disabled meanwhile. A session already connected with active routes is left
  // alone, but one that is running and not yet connected goes through the steps.
  if (!session.tunnelReady() || connection_status::isFailure(session.status()) ||
      !state_.isEnabled(id) ||
      (session.routesActive() && session.status() == ConnectionStatus::connected)) {
    return;
  }
  // Carries what one step finds to the next ones, such as the interface name, its addresses and
  // the gateway's path. It is built anew on each look, so whatever must last between looks lives
  // in the run.
  InternalTunnelUp up{session, ticket};
  static constexpr InternalTunnelUpStep steps[] = {
      &InternalSessions::readTunnelAddresses,  &InternalSessions::chooseInternalDNS,
      &InternalSessions::enterInternalRunning, &InternalSessions::checkGatewayPath,
      &InternalSessions::routeInternalTunnel,
  };
  for (InternalTunnelUpStep step : steps) {
    // No value means go on; an end skips the remaining steps and connectInternal.
    if (std::optional<InternalTunnelUpEnd> end = (this->*step)(up)) {
      endInternalTunnelUp(up, *end);
      return;
    }
  }
  connectInternal(up);
}

// The interface openfortivpn named, with its addresses; a look that finds
// none is made again a few times before the session is recovered.
std::optional<InternalSessions::InternalTunnelUpEnd> InternalSessions::readTunnelAddresses(
    InternalTunnelUp& up) {
  InternalSession& session = up.session;
  std::optional<std::vector<IPv4Address>> addresses;
  const std::optional<std::string> reported = session.tunnelInterface();
  if (reported) addresses = environment_.network->interfaceAddresses(*reported);
  // An interface not yet named, not found, or without an address is treated the same: the tunnel
  // is not ready yet.
  if (!addresses || addresses->empty()) {
    FortiRun& run = *session.run();
    // The counter is kept in the run, and internalTunnelReported set it to zero, so each run has
    // its full number of looks.
    run.connectRetries += 1;
    if (run.connectRetries <= kAddressLooks)
      return InternalTunnelUpEnd{InternalTunnelUpEnd::Kind::lookAgain};
    return InternalTunnelUpEnd{InternalTunnelUpEnd::Kind::noAddress, reported.value_or("ppp")};
  }
  up.interfaceName = *reported;
  up.addresses = std::move(*addresses);
  return std::nullopt;
}

// The session runs on its interface, and its own routes go in.
std::optional<InternalSessions::InternalTunnelUpEnd> InternalSessions::enterInternalRunning(
    InternalTunnelUp& up) {
  InternalSession& session = up.session;
  // Only a starting session changes phase. The run is moved, not rebuilt, so the process, the
  // parser and the tunnelReady mark go on into the new phase. The progress is carried over as it
  // was; connectInternal is what sets it to connected.
  if (InternalStarting* starting = session.starting()) {
    InternalRunning running;
    running.run = std::move(starting->run);
    running.tunnelInterface = up.interfaceName;
    running.progress = starting->progress;
    session.enter(std::move(running));
  }
  // At once: the gateway's path is read from the kernel with these routes in.
  changes_.applyRoutesNow(std::nullopt, belongingTo(session.id));
  return std::nullopt;
}

// The gateway stays reached past the tunnel: through the exit or the
// bypass route, which must lead where it was set.
std::optional<InternalSessions::InternalTunnelUpEnd> InternalSessions::checkGatewayPath(
    InternalTunnelUp& up) {
  InternalSession& session = up.session;
  up.gatewayPath = state_.physical ? state_.physical->interface : std::string("?");
  if (session.serverAddress && state_.physical) {
    const PhysicalNetwork physical = *state_.physical;
    // A gateway on the link and not behind the exit is not verified, and its path stays the
    // physical interface set above.
    if (!physical.subnet.contains(*session.serverAddress) || session.profile.viaExit) {
      RouteVerdict verdict =
          verifyGatewayRouteViaExit(session, *session.serverAddress, physical, nullptr);
      if (verdict.problem) {
        return InternalTunnelUpEnd{InternalTunnelUpEnd::Kind::foreignVPN, *verdict.problem,
                                   CheckKind::serverRoute};
      }
      // The interface found by the check replaces the assumed one, so the log and the watchdog
      // name the actual path.
      if (verdict.interface) up.gatewayPath = *verdict.interface;
    }
    connectionLog(session.id,
                  tr("шлюз FortiGate %@ через %@, не через %@",
                     session.serverAddress->description(), up.gatewayPath, up.interfaceName));
  }
  return std::nullopt;
}

// The DNS server the session's domains are asked of, or the warning that
// there is none while the profile has domains.
std::optional<InternalSessions::InternalTunnelUpEnd> InternalSessions::chooseInternalDNS(
    InternalTunnelUp& up) {
  InternalSession& session = up.session;
  // This step never ends the coming up. A profile without domains uses no server even if one is
  // known; a profile with domains but no server gets a warning and connects with its IP rules.
  std::optional<IPv4Address> dns = session.effectiveDNSServer();
  if (session.profile.validDomains().empty()) {
    session.resolverDNS.reset();
    session.dnsWarning.reset();
  } else if (dns) {
    session.resolverDNS = dns;
    session.dnsWarning.reset();
  } else {
    session.resolverDNS.reset();
    session.dnsWarning = tr("Шлюз не прислал DNS, укажите его вручную. IP-правила работают.");
    connectionLog(session.id, tr("Пелорин: шлюз не прислал DNS, доменные правила не включены"));
  }
  return std::nullopt;
}

// Every route of the session stands, its domains' addresses included; the
// first of its routes that failed ends the tunnel's coming up.
std::optional<InternalSessions::InternalTunnelUpEnd> InternalSessions::routeInternalTunnel(
    InternalTunnelUp& up) {
  InternalSession& session = up.session;
  // Refreshed before the apply, so the routes to the domains' addresses are part of the report
  // examined below.
  host_.refreshDomainAddresses(session, true);
  // At once: the report decides whether the tunnel comes up.
  ReconcileReport report = changes_.applyRoutesNow();
  for (const auto& [route, reason] : report.failed) {
    // The apply covers other sessions too; their failures must not bring this one down.
    if (!purposeBelongsTo(route.purpose, session.id)) continue;
    std::optional<std::vector<IPv4Address>> still;
    if (std::optional<std::string> tunnel = session.tunnelInterface()) {
      // The interface is looked at again to tell cause from effect: if its address is gone, the
      // route failed because the tunnel died, and blaming another VPN would be wrong.
      still = environment_.network->interfaceAddresses(*tunnel);
    }
    if (!still || still->empty())
      return InternalTunnelUpEnd{InternalTunnelUpEnd::Kind::tunnelLost, reason};
    std::string problem = tr("маршрут %@ не встал: %@", route.spec.description(), reason);
    // A route held by someone else is a conflict with another VPN; other failures go to a
    // recovery, which may succeed on a new attempt.
    if (report.isOccupied(route.spec)) {
      return InternalTunnelUpEnd{InternalTunnelUpEnd::Kind::foreignVPN, problem,
                                 CheckKind::profileRoutes};
    }
    return InternalTunnelUpEnd{InternalTunnelUpEnd::Kind::routeFailed, problem};
  }
  return std::nullopt;
}

// The session is connected: split DNS and the proxy exceptions follow its
// routes, its counters start, and its gateway is pinged.
void InternalSessions::connectInternal(InternalTunnelUp& up) {
  InternalSession& session = up.session;
  const UUID id = session.id;
  changes_.requestDNS();
  changes_.requestProxy(true);
  // From here the guard in internalTunnelUp sees a connected session and does not repeat the steps
  // while its routes are active.
  session.enter(Progress::connected);
  session.uptime.connect(now());
  if (InternalRunning* running = session.running()) {
    running->connectedAt = now();
    // Counters as they stand now, so that later traffic can be measured from the moment of
    // connecting.
    running->trafficBaseline = environment_.network->packetCounters(up.interfaceName);
  }
  // Traffic is checked after retries, or at the first login of a single-device profile. With
  // attempts at 2 it is true; with 0 attempts and no first login it is false. It must be read now,
  // since settleInternalAttempts later sets attempts to zero.
  session.verifyTraffic =
      session.attempts > 0 || (session.profile.singleDevice && session.firstLogin);
  session.trafficSeen = false;
  session.gatewaySilent = false;
  {
    std::weak_ptr<InternalSessions> weak = weak_from_this();
    GenerationTicket settle = session.generation.ticket();
    queue_->postDelayed(Seconds(kSettleSeconds), [weak, id, settle] {
      if (auto alive = weak.lock()) alive->settleInternalAttempts(id, settle);
    });
  }
  session.cancelRetry();
  session.detail.reset();
  session.lastError.reset();
  session.lastErrorHint.reset();
  session.ping =
      state_.configuration.watchdog.showPing ? PingState::waiting() : PingState::hidden();
  // front() needs at least one address, and readTunnelAddresses lets the steps go on only with a
  // non-empty list.
  watchdog(id, true, tr("Подключение"),
           tr("туннель поднят: %@ %@, шлюз через %@", up.interfaceName,
              up.addresses.front().description(), up.gatewayPath),
           tr("маршруты поставлены: %@", installedRouteCount(id)));
  changes_.requestPublish();
  startGatewayPing(session);
}

// The one place a tunnel's coming up ends early: another look at the
// interface, a recovery, or the foreign VPN reported; a tunnel lost under
// its routes waits for the process's end.
void InternalSessions::endInternalTunnelUp(InternalTunnelUp& up, const InternalTunnelUpEnd& end) {
  InternalSession& session = up.session;
  const UUID id = session.id;
  switch (end.kind) {
    case InternalTunnelUpEnd::Kind::lookAgain: {
      std::weak_ptr<InternalSessions> weak = weak_from_this();
      // The ticket that began this coming up, not a new one: a look must not carry over into a
      // later generation.
      const GenerationTicket ticket = up.ticket;
      queue_->postDelayed(Seconds(kAddressLookSeconds), [weak, id, ticket] {
        if (auto alive = weak.lock()) alive->internalTunnelUp(id, ticket);
      });
      break;
    }
    case InternalTunnelUpEnd::Kind::noAddress: {
      connectionLog(id,
                    tr("Пелорин: после «Tunnel is up» нет интерфейса %@ с адресом", end.reason));
      // The recovery is chosen first because it returns the text of the action that the watchdog
      // entry reports.
      std::string action = chooseInternalRecovery(session, std::nullopt);
      watchdog(id, false, tr("Интерфейс ppp"),
               tr("после «Tunnel is up» нет %@ с адресом", end.reason), action);
      break;
    }
    case InternalTunnelUpEnd::Kind::foreignVPN:
      reportInternalVPNConflict(session, end.check, end.reason);
      break;
    case InternalTunnelUpEnd::Kind::tunnelLost:
      connectionLog(id, tr("Пелорин: туннель %@ оборвался при постановке маршрутов (%@), ждём "
                           "перезапуск",
                           up.interfaceName, end.reason));
      break;
    case InternalTunnelUpEnd::Kind::routeFailed: {
      // Not a foreign VPN: the route failed for its own reason (a time-out
      // of ip, a refused change), which a new attempt may cure.
      connectionLog(id, tr("Пелорин: %@", end.reason));
      std::string action = chooseInternalRecovery(session, std::nullopt);
      watchdog(id, false, checkTitle(CheckKind::profileRoutes), end.reason, action);
      changes_.requestPublish();
      break;
    }
  }
}

// Clears the retry history only if the same generation is still connected after 60 s, with no
// retry or hard restart pending. With 3 attempts and a connection that holds, the count returns to
// 0; if the session was started again after 40 s, the ticket is outdated and the 3 remains.
void InternalSessions::settleInternalAttempts(const UUID& id, const GenerationTicket& ticket) {
  InternalSession* session = current(id, ticket);
  if (!session || session->status() != ConnectionStatus::connected || session->retryAt() ||
      session->pendingHardRestart) {
    return;
  }
  session->kicks = 0;
  // Publishes only when the shown count really changes; clearing kicks alone needs no update.
  if (session->attempts != 0) {
    session->attempts = 0;
    changes_.requestPublish();
  }
}

}  // namespace pelorin
