// The watchdog's check pass over one internal session, its TCP probe, the
// recording of check results through the check log, the verdicts on the
// route to the gateway (with the conflict a foreign VPN makes), and the note
// on a gateway that sends nothing back. A failed check recovers the session
// (internal_session_running.cpp) or, at a foreign VPN, halts it for good.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/config/profile_kind.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kSessionGraceSeconds = 45;
constexpr double kTrafficGraceSeconds = 20;
constexpr std::int64_t kSilentRestartLimit = 2;
constexpr double kTCPProbeSeconds = 3;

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

TrafficVerdict trafficVerdict(const std::optional<InterfaceTraffic>& baseline,
                              const std::optional<InterfaceTraffic>& counters, double elapsed) {
  if (!baseline || !counters) return TrafficVerdict::none;
  if (counters->inputPackets != baseline->inputPackets) return TrafficVerdict::traffic;
  if (elapsed < kTrafficGraceSeconds) return TrafficVerdict::none;
  std::uint64_t sent = static_cast<std::uint64_t>(counters->outputPackets) -
                       static_cast<std::uint64_t>(baseline->outputPackets);
  if (sent >= 3 && sent <= 4294967294ULL) return TrafficVerdict::silent;
  return TrafficVerdict::none;
}

void InternalSessions::logCheck(const UUID& id, CheckKind check, bool ok, const std::string& result,
                                const std::string& action) {
  if (!checkLog_.admit(id, check, ok, result, action, now(), queue_->now())) return;
  watchdog(id, ok, checkTitle(check), result, action);
}

void InternalSessions::failInternalCheck(CheckKind check, const std::string& result,
                                         std::optional<RecoveryAction> action, bool& recovering,
                                         InternalSession& session) {
  std::string actionText;
  if (recovering) {
    actionText = tr("уже восстанавливается");
  } else {
    recovering = true;
    actionText = chooseInternalRecovery(session, action);
  }
  logCheck(session.id, check, false, result, actionText);
}

void InternalSessions::checkInternalSession(InternalSession& session,
                                            const InternalCheckInputs& inputs) {
  if (connection_status::isFailure(session.status()) || session.phase() == SessionPhase::idle ||
      session.phase() == SessionPhase::waitingSecrets || session.phase() == SessionPhase::paused) {
    return;
  }
  // The run as the pass found it: a recovery below may end it, and the later
  // steps still judge the tunnel it had.
  const bool tunnelReady = session.tunnelReady();
  const bool routesActive = session.routesActive();
  const std::optional<std::string> tunnelInterface = session.tunnelInterface();
  const std::optional<TimePoint> connectedAt = session.connectedAt();
  const std::optional<InterfaceTraffic> trafficBaseline = session.trafficBaseline();
  const UUID id = session.id;
  const TimePoint at = now();
  bool recovering = false;
  auto on = [&](CheckKind check) { return host_.isCheckEnabled(check, id); };
  // Each step reads the session again: a recovery may have changed it.
  auto stillHere = [&] { return find(id) == &session; };

  // 1. blackhole
  if (on(CheckKind::blackhole)) {
    std::int64_t repairedReject = 0;
    for (const PlannedRoute& route : inputs.repaired) {
      if (route.purpose == RoutePurpose::blackhole(id)) ++repairedReject;
    }
    std::int64_t installedReject = 0;
    for (const auto& [spec, purpose] : host_.reconciler().installed) {
      if (purpose == RoutePurpose::blackhole(id)) ++installedReject;
    }
    if (repairedReject > 0) {
      logCheck(id, CheckKind::blackhole, false, tr("reject-маршруты пропадали: %@", repairedReject),
               tr("поставлены заново"));
    } else if (installedReject > 0) {
      logCheck(id, CheckKind::blackhole, false, tr("туннель не подключён"),
               tr("reject на адреса профиля: %@", installedReject));
    } else if (routesActive) {
      logCheck(id, CheckKind::blackhole, true, tr("туннель подключён, reject не нужен"),
               tr("ничего"));
    }
  }

  // 2. process
  if (session.phase() == SessionPhase::waitingRetry) {
    if (!on(CheckKind::process)) return;
    const std::optional<TimePoint> retryAt = session.retryAt();
    double left = retryAt ? std::max(0.0, (*retryAt - at).count()) : 0.0;
    logCheck(id, CheckKind::process, false, tr("процесса нет"),
             tr("ждём попытку %@: через %@", session.attempts, secondsText(left)));
    return;
  }
  if (on(CheckKind::process)) {
    if (std::shared_ptr<ManagedProcess> process = session.process();
        process && process->isRunning()) {
      logCheck(id, CheckKind::process, true,
               named(tr("openfortivpn работает (pid %@)", process->processIdentifier())),
               tr("ничего"));
    } else if (!session.pendingHardRestart) {
      failInternalCheck(CheckKind::process, named(tr("процесса openfortivpn нет")), std::nullopt,
                        recovering, session);
    }
  }

  // 3. session
  if (on(CheckKind::session)) {
    if (tunnelReady) {
      logCheck(id, CheckKind::session, true, tr("туннель поднят"), tr("ничего"));
    } else if (session.startedAt && (at - *session.startedAt).count() > kSessionGraceSeconds) {
      failInternalCheck(
          CheckKind::session,
          tr("нет «Tunnel is up» %@ после старта", secondsText((at - *session.startedAt).count())),
          std::nullopt, recovering, session);
    }
  }

  // 4. tunnelInterface
  if (on(CheckKind::tunnelInterface) && (tunnelReady || routesActive)) {
    const std::optional<std::string>& name = tunnelInterface;
    std::optional<std::vector<IPv4Address>> addresses;
    if (name) addresses = interfaceAddressesRead(*environment_.network, inputs.addresses, *name);
    if (name && addresses && !addresses->empty()) {
      logCheck(id, CheckKind::tunnelInterface, true, *name + ": " + dottedList(*addresses),
               tr("ничего"));
    } else {
      std::optional<std::vector<IPv4Address>> again;
      if (name) again = environment_.network->interfaceAddresses(*name);
      if (name && again) {
        failInternalCheck(CheckKind::tunnelInterface, tr("%@ без адреса", *name), std::nullopt,
                          recovering, session);
      } else {
        failInternalCheck(CheckKind::tunnelInterface, tr("интерфейса %@ нет", name.value_or("ppp")),
                          std::nullopt, recovering, session);
      }
    }
  }

  // 5. serverRoute
  const std::optional<PhysicalNetwork> physical = host_.physical();
  if (on(CheckKind::serverRoute) && session.serverAddress && physical &&
      (session.profile.viaExit || !physical->subnet.contains(*session.serverAddress))) {
    const IPv4Address server = *session.serverAddress;
    std::int64_t repairedServer = 0;
    for (const PlannedRoute& route : inputs.repaired) {
      if (route.purpose == RoutePurpose::serverBypass(id)) ++repairedServer;
    }
    const std::pair<PlannedRoute, std::string>* failedServer = nullptr;
    for (const auto& entry : inputs.failed) {
      if (entry.first.purpose == RoutePurpose::serverBypass(id)) {
        failedServer = &entry;
        break;
      }
    }
    RouteVerdict verdict = verifyGatewayRouteViaExit(session, server, *physical, inputs.table);
    if (repairedServer > 0 || verdict.problem) {
      verdict = verifyGatewayRouteViaExit(session, server, *physical, nullptr);
    }
    if (session.profile.viaExit && !host_.exitInterfaceForGateway(false)) {
      logCheck(id, CheckKind::serverRoute, false,
               tr("выход в интернет не подключён: к шлюзу %@ ничего не идёт", server.description()),
               tr("ждём выход"));
    } else if (verdict.problem) {
      reportInternalVPNConflict(session, CheckKind::serverRoute, *verdict.problem);
      return;
    } else if (failedServer) {
      std::string problem =
          tr("обходной маршрут до %@ не встал: %@", server.description(), failedServer->second);
      if (std::find(inputs.occupied.begin(), inputs.occupied.end(), failedServer->first.spec) !=
          inputs.occupied.end()) {
        reportInternalVPNConflict(session, CheckKind::serverRoute, problem);
        return;
      }
      // A failure of its own (a time-out of ip): retried by the next pass.
      logCheck(id, CheckKind::serverRoute, false, problem, tr("повтор на следующей проверке"));
    } else if (repairedServer > 0) {
      logCheck(id, CheckKind::serverRoute, false,
               tr("обходной /32 до %@ пропадал", server.description()),
               tr("возвращён обходной маршрут"));
    } else {
      logCheck(
          id, CheckKind::serverRoute, true,
          tr("%@ через %@", server.description(), verdict.interface.value_or(physical->interface)),
          tr("ничего"));
    }
  }
  if (!stillHere()) return;

  // 6. profileRoutes
  if (on(CheckKind::profileRoutes) && routesActive) {
    std::vector<PlannedRoute> repairedTunnel;
    for (const PlannedRoute& route : inputs.repaired) {
      if (isTunnelPurpose(route.purpose, id)) repairedTunnel.push_back(route);
    }
    const std::pair<PlannedRoute, std::string>* failedTunnel = nullptr;
    for (const auto& entry : inputs.failed) {
      if (isTunnelPurpose(entry.first.purpose, id)) {
        failedTunnel = &entry;
        break;
      }
    }
    std::string name = tunnelInterface.value_or("ppp");
    if (failedTunnel) {
      std::optional<std::vector<IPv4Address>> addresses;
      if (tunnelInterface) addresses = environment_.network->interfaceAddresses(*tunnelInterface);
      bool occupied = std::find(inputs.occupied.begin(), inputs.occupied.end(),
                                failedTunnel->first.spec) != inputs.occupied.end();
      if (addresses && !addresses->empty() && occupied) {
        reportInternalVPNConflict(
            session, CheckKind::profileRoutes,
            tr("маршрут %@ не встаёт: %@", destinationText(failedTunnel->first.spec),
               failedTunnel->second));
        return;
      }
      if (addresses && !addresses->empty()) {
        // Not held by another route: a failure of its own, which a restart may cure.
        failInternalCheck(CheckKind::profileRoutes,
                          tr("маршрут %@ не встаёт: %@", destinationText(failedTunnel->first.spec),
                             failedTunnel->second),
                          std::nullopt, recovering, session);
      } else {
        failInternalCheck(CheckKind::profileRoutes,
                          tr("интерфейса %@ нет, маршрут %@ не встал: %@", name,
                             destinationText(failedTunnel->first.spec), failedTunnel->second),
                          std::nullopt, recovering, session);
      }
    } else if (!repairedTunnel.empty()) {
      std::vector<std::string> destinations;
      for (std::size_t i = 0; i < repairedTunnel.size() && i < 3; ++i) {
        destinations.push_back(destinationText(repairedTunnel[i].spec));
      }
      logCheck(id, CheckKind::profileRoutes, false,
               tr("пропадали маршруты: %@%@", joinText(destinations, ", "),
                  repairedTunnel.size() > 3 ? std::string("…") : std::string()),
               tr("возвращены маршруты"));
    } else {
      logCheck(id, CheckKind::profileRoutes, true,
               tr("маршрутов через %@: %@", name, installedRouteCount(id)), tr("ничего"));
    }
  }

  // 7. tunnelTraffic
  if (on(CheckKind::tunnelTraffic) && session.status() == ConnectionStatus::connected &&
      routesActive && connectedAt) {
    std::optional<InterfaceTraffic> counters;
    if (tunnelInterface) counters = environment_.network->packetCounters(*tunnelInterface);
    double elapsed = (at - *connectedAt).count();
    switch (trafficVerdict(trafficBaseline, counters, elapsed)) {
      case TrafficVerdict::none:
        break;
      case TrafficVerdict::traffic:
        session.silentRestarts = 0;
        session.trafficSeen = true;
        session.gatewaySilent = false;
        logCheck(id, CheckKind::tunnelTraffic, true, tr("от шлюза идут пакеты"), tr("ничего"));
        break;
      case TrafficVerdict::silent: {
        session.gatewaySilent = true;
        std::uint64_t sent = static_cast<std::uint64_t>(counters->outputPackets) -
                             static_cast<std::uint64_t>(trafficBaseline->outputPackets);
        std::string text = tr(
            "за %@ от шлюза не пришло ни одного пакета, отправлено %@: шлюз принял вход, но данные "
            "не доставляет",
            secondsText(elapsed), static_cast<std::int64_t>(sent));
        if (session.verifyTraffic && session.silentRestarts <= kSilentRestartLimit - 1) {
          if (!session.retryAt() && !session.pendingHardRestart) session.silentRestarts += 1;
          failInternalCheck(CheckKind::tunnelTraffic, text, RecoveryAction::hard, recovering,
                            session);
        } else {
          logCheck(id, CheckKind::tunnelTraffic, false, text,
                   tr("ничего: перезапуск не поможет или уже был (%@ из %@)",
                      session.silentRestarts, kSilentRestartLimit));
        }
        break;
      }
    }
  }

  // 8. resolverFiles
  if (on(CheckKind::resolverFiles) && session.resolverDNS) {
    std::vector<DomainName> domains = session.profile.validDomains();
    SplitDNSTexts texts = environment_.dnsManager->texts();
    std::vector<std::string> rewritten;
    for (const SplitDNSEntry& entry : inputs.rewrittenEntries) {
      if (entry.owner == ResolverFile::Owner::profile(id))
        rewritten.push_back(entry.domain.value());
    }
    std::vector<std::string> foreign;
    for (const std::string& location : inputs.foreignLocations) {
      for (const DomainName& domain : domains) {
        if (environment_.dnsManager->location(domain) == location) {
          foreign.push_back(location);
          break;
        }
      }
    }
    if (!foreign.empty()) {
      logCheck(id, CheckKind::resolverFiles, false, texts.foreignReport(joinText(foreign, ", ")),
               texts.isResolverFiles() ? tr("ничего: файл не Пелорина") : texts.foreignAction);
    } else if (!rewritten.empty()) {
      logCheck(id, CheckKind::resolverFiles, false,
               texts.rewrittenReport(joinText(rewritten, ", ")),
               texts.isResolverFiles() ? tr("записан заново") : texts.rewrittenAction);
    } else {
      logCheck(id, CheckKind::resolverFiles, true,
               texts.okCountText(static_cast<std::int64_t>(domains.size())), tr("ничего"));
    }
  }

  // 9. dnsRefresh
  std::vector<DomainName> valid = session.profile.validDomains();
  if (on(CheckKind::dnsRefresh) && routesActive && !valid.empty() && inputs.previousAddresses) {
    double window =
        2.0 * static_cast<double>(host_.configuration().watchdog.clamped().periodSeconds);
    bool anySilent = false;
    std::vector<std::string> failing;
    for (const DomainName& domain : valid) {
      auto found = session.domains.find(domain);
      if (found == session.domains.end()) continue;
      const DomainResolution& resolution = found->second;
      if (resolution.silentSince && (at - *resolution.silentSince).count() > window) {
        anySilent = true;
      }
      if (resolution.lastStatus && *resolution.lastStatus != DNSLookup::Status::ok &&
          resolution.lastDetail) {
        failing.push_back(domain.value());
      }
    }
    std::sort(failing.begin(), failing.end());
    std::vector<IPv4Address> current = session.resolvedDomainAddresses();
    std::optional<IPv4Address> dns =
        session.resolverDNS ? session.resolverDNS : session.effectiveDNSServer();
    if (anySilent && dns) {
      failInternalCheck(CheckKind::dnsRefresh,
                        tr("DNS %@ молчит дольше двух периодов", dns->description()), std::nullopt,
                        recovering, session);
    } else if (!failing.empty()) {
      failing.resize(std::min<std::size_t>(failing.size(), 3));
      logCheck(id, CheckKind::dnsRefresh, false, tr("не резолвится: %@", joinText(failing, ", ")),
               tr("старые /32 оставлены до истечения"));
    } else if (current == *inputs.previousAddresses) {
      logCheck(id, CheckKind::dnsRefresh, true,
               tr("адресов: %@", static_cast<std::int64_t>(current.size())), tr("ничего"));
    } else {
      logCheck(id, CheckKind::dnsRefresh, false, tr("сменились A-адреса: %@", dottedList(current)),
               tr("обновлены /32"));
    }
  }

  // 10. tcpProbe
  if (on(CheckKind::tcpProbe) && session.status() == ConnectionStatus::connected) {
    std::optional<IPv4Address> target = probeTarget(session.profile);
    if (!target || !inputs.probeResult) return;
    std::string where = target->description() + ":" + std::to_string(session.profile.tcpProbePort);
    if (*inputs.probeResult) {
      logCheck(id, CheckKind::tcpProbe, true,
               tr("%@:%@ отвечает", target->description(), session.profile.tcpProbePort),
               tr("ничего"));
    } else {
      failInternalCheck(CheckKind::tcpProbe,
                        tr("нет TCP-соединения с %@:%@ за 3 с", target->description(),
                           session.profile.tcpProbePort),
                        std::nullopt, recovering, session);
    }
  }
}

std::map<UUID, std::vector<IPv4Address>> InternalSessions::refreshDomainsForTick(
    const std::vector<InternalSession*>& sessions) {
  std::map<UUID, std::vector<IPv4Address>> previous;
  for (InternalSession* session : sessions) {
    if (!session->routesActive() || !host_.isCheckEnabled(CheckKind::dnsRefresh, session->id)) {
      continue;
    }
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
    if (auto found = previous.find(session->id); found != previous.end()) {
      inputs.previousAddresses = found->second;
    }
    inputs.probeResult = session->tcpProbeResult;
    inputs.addresses = addresses;
    checkInternalSession(*session, inputs);
    startTCPProbe(*session);
  }
}

void InternalSessions::startTCPProbe(InternalSession& session) {
  std::optional<IPv4Address> target = probeTarget(session.profile);
  if (session.status() != ConnectionStatus::connected ||
      !host_.isCheckEnabled(CheckKind::tcpProbe, session.id) || session.tcpProbeInFlight ||
      !target || !session.tunnelInterface() || session.profile.tcpProbePort < 0 ||
      session.profile.tcpProbePort >= 65536) {
    return;
  }
  session.tcpProbeInFlight = true;
  std::shared_ptr<NetworkProbing> network = environment_.network;
  auto port = static_cast<std::uint16_t>(session.profile.tcpProbePort);
  std::string interfaceName = *session.tunnelInterface();
  IPv4Address address = *target;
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
        found->tcpProbeInFlight = false;
        if (alive->current(id, ticket)) found->tcpProbeResult = answered;
      });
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

}  // namespace pelorin
