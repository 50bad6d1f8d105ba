// The exit's tunnel coming up: masking relay, peer and keys, address and
// MTU, the two halves into the tunnel, DNS relay and system settings; the
// wait for the first handshake, the external address, and a change of
// physical network under a running tunnel.

#include <algorithm>

#include "core/crypto/wireguard_key.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/platform/stand_in_service.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kFreshHandshakeSeconds = 180;
constexpr double kShortInterruptionSeconds = 15;
constexpr double kExternalRecheckSeconds = 300;
constexpr int kLastHandshakePoll = 25;

double handshakePollDelay(int attempt) {
  if (attempt <= 9) return 0.2;
  if (attempt <= 15) return 1.0;
  return 2.0;
}

bool validKey(const std::string& key) {
  return WireGuardKey::isValid(key);
}

}  // namespace

void ExitSessions::exitTunnelUp(const std::shared_ptr<ExitSession>& session,
                                const GenerationTicket& ticket, const std::string& interface) {
  std::optional<PhysicalNetwork>& physical = host_.physical();
  ExitSession& exit = *session;
  // 1.
  if (ExitStarting* starting = exit.starting()) starting->utun = interface;
  if (!exit.process()) return;
  // The exit's DNS settings and the per-domain pass read the DNS back end
  // once between them (the pass finds what the settings wrote); that
  // reading starts now that the interface is there, beside the peer, the
  // link and the routes.
  std::optional<HeldDNSReadings> readings;
  readings.emplace(*environment_.dnsManager);
  environment_.dnsManager->readAhead();
  // 2. Masking.
  if (exit.profile.mask) {
    if (!exit.mask) {
      startExitMask(session);
      // Masking asked for and not running: the tunnel never goes out
      // unmasked. The end of the process brings the retry.
      if (!exit.mask) {
        terminateWithKill(exit.process());
        host_.publish();
        return;
      }
    }
  } else if (exit.endpoint) {
    exitLog(exit.id, wireGuardInterfaceText(tr(
                         "Пелорин: маскировка выключена, wireguard-go шлёт на %@:%@ напрямую",
                         exit.endpoint->description(), std::to_string(exit.profile.endpointPort))));
  }
  // 3. Peer.
  if (!configureExitPeer(session, interface)) {
    terminateWithKill(exit.process());
    host_.publish();
    return;
  }
  // 4. Address, prefix and MTU; an address that does not read stops here
  // and waits for new settings.
  std::optional<ExitTunnelAddress> address = ExitTunnelAddress::parse(exit.profile.tunnelAddress);
  if (!address) {
    refuseTunnelAddress(session);
    return;
  }
  std::int64_t mtu = exit.profile.mtu;
  if (physical && exit.pathMTU && exit.pathMTU->tunnelMTU &&
      exit.pathMTU->network == ExitMTU::networkKey(*physical))
    mtu = std::min(mtu, *exit.pathMTU->tunnelMTU);
  // 5.
  if (exit.tunnel()) {
    if (std::optional<TunnelFailure> failure =
            exit.tunnel()->setAddress(address->address, address->prefix, mtu, interface)) {
      exit.detail = failure->detail;
      exitLog(exit.id, tr("Пелорин: %@", failure->log));
      terminateWithKill(exit.process());
      host_.publish();
      return;
    }
  }
  // 6.
  exit.mtu = mtu;
  if (ExitStarting* starting = exit.starting()) {
    ExitRunning running;
    running.run = std::move(starting->run);
    running.utun = interface;
    exit.enter(std::move(running));
  }
  // The flush of the system's DNS caches the settings ask for waits for
  // the handshake check below: a handshake already in shows the exit
  // connected first.
  std::optional<HeldDNSCacheFlushes> flushes;
  flushes.emplace(*environment_.dnsManager);
  // 7. The halves into the tunnel.
  ReconcileReport report = host_.applyRoutes();
  for (const auto& [route, reason] : report.failed) {
    if (route.purpose.kind() != RoutePurpose::Kind::exitWide) continue;
    std::optional<std::vector<IPv4Address>> addresses =
        environment_.network->interfaceAddresses(interface);
    if (!addresses || addresses->empty()) {
      exitLog(exit.id, tr("Пелорин: %@ оборвался при постановке маршрутов (%@), ждём перезапуск",
                          interface, reason));
      return;
    }
    const std::string problem = tr("маршрут %@ не встал: %@", route.spec.description(), reason);
    // Only a half that another route holds is a foreign VPN; a failure of
    // its own (a time-out of ip) goes to the retry: the tunnel stops, the
    // block takes the halves' place, and its end brings the next attempt.
    if (report.isOccupied(route.spec)) {
      reportExitVPNConflict(session, problem);
      return;
    }
    exit.detail = problem;
    exitLog(exit.id, tr("Пелорин: %@", problem));
    exitRecord(exit.id, false,
               environment_.texts.checkTitle(CheckKind::tunnelInterface, ProfileKind::exit),
               problem, tr("остановить процесс и запустить снова"));
    if (ExitRunning* up = exit.running()) up->routesActive = false;
    host_.applyRoutes();
    terminateWithKill(exit.process());
    host_.publish();
    return;
  }
  // 8.-9. DNS relay and system settings; the network's DNS servers come
  // in first when the start went on without them (the peer is out by now).
  if (completePhysicalReading()) host_.resolveInParallel(true);
  const std::optional<ExitDNSMode> modeBefore = exit.dnsMode;
  startDNSRelay(session);
  if (!(exit.systemApplied && exit.dnsMode == modeBefore && !environment_.dnsManager->scopesExit()))
    applyExitSystemSettings(session);
  // 10.-11.
  enableExitSharingNAT(session, interface);
  host_.applySplitDNS();
  readings.reset();
  host_.applyProxyBypass(true);
  // 12.
  exitLog(exit.id, tr("Пелорин: %@ %@/%@, MTU %@; 0.0.0.0/1 и 128.0.0.0/1 через %@", interface,
                      address->address.description(), std::to_string(address->prefix),
                      std::to_string(mtu), interface));
  // 13.
  host_.publish();
  awaitExitHandshake(session, ticket, 0);
  flushes.reset();
  probeServerPathMTU(session);
}

void ExitSessions::refuseTunnelAddress(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  const std::string reason = tr("адрес туннеля «%@» не читается: исправьте его в настройках выхода",
                                exit.profile.tunnelAddress);
  tearDownExit(session);
  exit.enter(ConnectionStatus::disconnected);
  exit.detail = reason;
  exitLog(exit.id, tr("Пелорин: выход не запущен: %@", reason));
  exitRecord(exit.id, false, tr("Запуск"), reason, tr("повтора нет: ждём исправленных настроек"));
  host_.applyRoutes();
  host_.publish();
}

void ExitSessions::awaitExitHandshake(const std::shared_ptr<ExitSession>& session,
                                      const GenerationTicket& ticket, int attempt) {
  ExitSession& exit = *session;
  if (!ticket.isCurrent() || !exit.routesActive() || exit.status() == ConnectionStatus::connected)
    return;
  exit.refreshLastHandshake();
  if (exit.lastHandshake &&
      (environment_.clock() - *exit.lastHandshake).count() < kFreshHandshakeSeconds) {
    exitHandshakeConfirmed(session);
    return;
  }
  if (attempt >= kLastHandshakePoll) return;
  queue_->postDelayed(Seconds(handshakePollDelay(attempt)),
                      [weak = weak_from_this(), session, ticket, attempt] {
                        if (std::shared_ptr<ExitSessions> self = weak.lock())
                          self->awaitExitHandshake(session, ticket, attempt + 1);
                      });
}

void ExitSessions::lookForExitHandshake(const std::shared_ptr<ExitSession>& session) {
  awaitExitHandshake(session, session->generation.ticket(), kLastHandshakePoll);
}

void ExitSessions::exitHandshakeConfirmed(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  if (exit.status() == ConnectionStatus::connected || connection_status::isFailure(exit.status()))
    return;
  const TimePoint now = environment_.clock();
  exit.enter(ConnectionStatus::connected);
  if (!exit.uptime.connectedSince ||
      (exit.uptime.interruptedAt &&
       (now - *exit.uptime.interruptedAt).count() >= kShortInterruptionSeconds))
    exit.uptime.connectedSince = now;
  exit.uptime.interruptedAt.reset();
  exit.attempts = 0;
  exit.cancelRetry();
  exit.detail.reset();
  exitRecord(exit.id, true, tr("Подключение"),
             tr("рукопожатие с %@, %@", exit.endpoint ? exit.endpoint->description() : "?",
                exit.utun().value_or(environment_.wireGuard->interfaceName())),
             tr("весь остальной интернет через выход"));
  host_.publish();
  checkExitExternalIPv4(session, true);
  if (exit.mtuInsideOnly) probeTunnelMTU(session);
  // Gateways reached through the exit need not wait for their next look.
  host_.startSessionsWaitingForExit();
}

void ExitSessions::checkExitExternalIPv4(const std::shared_ptr<ExitSession>& session, bool force) {
  ExitSession& exit = *session;
  if (exit.status() != ConnectionStatus::connected || !exit.utun() || exit.externalInFlight) return;
  const TimePoint now = environment_.clock();
  if (!force && exit.externalCheckedAt &&
      (now - *exit.externalCheckedAt).count() < kExternalRecheckSeconds)
    return;
  exit.externalInFlight = true;
  const std::string interface = *exit.utun();
  const std::vector<IPv4Address> servers = exit.profile.dnsServerAddresses();
  const GenerationTicket ticket = exit.generation.ticket();
  std::shared_ptr<NetworkProbing> network = environment_.network;
  queue_->runInBackground(
      [network, interface, servers] { return network->externalAddress(interface, servers); },
      [weak = weak_from_this(), session, ticket](std::optional<IPv4Address> address) {
        if (std::shared_ptr<ExitSessions> self = weak.lock())
          self->applyExitExternalIPv4(session, ticket, address);
      });
}

void ExitSessions::applyExitExternalIPv4(const std::shared_ptr<ExitSession>& session,
                                         const GenerationTicket& ticket,
                                         std::optional<IPv4Address> address) {
  ExitSession& exit = *session;
  exit.externalInFlight = false;
  if (!ticket.isCurrent()) return;
  exit.externalCheckedAt = environment_.clock();
  if (address != exit.externalIPv4) {
    exitLog(exit.id, tr("Пелорин: внешний IPv4 через выход: %@",
                        address ? address->description() : tr("не определился")));
  }
  exit.externalIPv4 = address;
  host_.publish();
}

void ExitSessions::startExitMask(const std::shared_ptr<ExitSession>& session) {
  std::optional<PhysicalNetwork>& physical = host_.physical();
  ExitSession& exit = *session;
  if (!exit.endpoint) return;
  std::shared_ptr<MaskRelaying> relay = environment_.makeMask();
  bool started = false;
  if (relay) {
    relay->setLockToFirstPeer(environment_.wireGuard->inKernel());
    // The masking key comes from the server's public key; a key that is not
    // one cannot mask.
    if (relay->setServerKey(exit.profile.serverPublicKey)) {
      const std::int64_t port = exit.profile.endpointPort;
      std::optional<std::string> outward;
      if (physical) outward = physical->interface;
      if (port >= 1 && port <= 65535)
        started = relay->start(*exit.endpoint, static_cast<std::uint16_t>(port), outward);
    }
  }
  const std::string warning =
      tr("Маскировка не запустилась, а без неё выход не включается: повтор с задержкой.");
  if (started) {
    exit.warnings.erase(std::remove(exit.warnings.begin(), exit.warnings.end(), warning),
                        exit.warnings.end());
    exit.mask = relay;
    exitLog(exit.id, tr("Пелорин: маскировка WireGuard, наружу %@:%@", exit.endpoint->description(),
                        std::to_string(exit.profile.endpointPort)));
    return;
  }
  if (relay) relay->stop();
  exit.detail = warning;
  if (std::find(exit.warnings.begin(), exit.warnings.end(), warning) == exit.warnings.end())
    exit.warnings.push_back(warning);
  exitLog(exit.id, tr("Пелорин: маскировка не запустилась, без неё выход не включается"));
  exitRecord(exit.id, false, tr("Запуск"), tr("маскировка не запустилась"),
             tr("без маскировки выход не включается: повтор"));
}

bool ExitSessions::configureExitPeer(const std::shared_ptr<ExitSession>& session,
                                     const std::string& interface) {
  ExitSession& exit = *session;
  std::optional<IPv4Address> endpoint;
  std::int64_t port = 0;
  if (exit.mask && exit.mask->localPort()) {
    endpoint = IPv4Address::fromOctets(127, 0, 0, 1);
    port = *exit.mask->localPort();
  } else if (exit.endpoint) {
    endpoint = exit.endpoint;
    port = exit.profile.endpointPort;
  }
  auto keys = host_.secrets().exits.find(exit.id);
  // A preshared key that is given must be a key: a typo never silently
  // drops the extra protection the user asked for.
  const bool keysValid = endpoint && keys != host_.secrets().exits.end() &&
                         validKey(keys->second.privateKey) &&
                         validKey(exit.profile.serverPublicKey) &&
                         (keys->second.presharedKey.empty() || validKey(keys->second.presharedKey));
  if (!keysValid) {
    exit.detail = tr("ключи выхода неверные");
    exitLog(exit.id, tr("Пелорин: ключи выхода неверные, настроить WireGuard нельзя"));
    return false;
  }
  if (port < 1 || port > 65535) {
    exit.detail = tr("порт сервера %@ вне 1–65535", std::to_string(port));
    exitLog(exit.id, tr("Пелорин: %@", *exit.detail));
    return false;
  }
  if (!exit.tunnel()) return false;
  WireGuardPeerConfig peer;
  peer.privateKey = keys->second.privateKey;
  peer.serverPublicKey = exit.profile.serverPublicKey;
  if (!keys->second.presharedKey.empty()) peer.presharedKey = keys->second.presharedKey;
  peer.endpoint = *endpoint;
  peer.port = port;
  peer.persistentKeepalive = exit.profile.persistentKeepalive;
  // The masking relay answers only the socket WireGuard listens on: it is
  // given the port the relay expects it at.
  if (exit.mask) {
    if (std::optional<std::uint16_t> listenPort = exit.mask->wireGuardPort())
      peer.listenPort = *listenPort;
  }
  if (std::optional<TunnelFailure> failure = exit.tunnel()->configure(peer, interface)) {
    exit.detail = failure->detail;
    exitLog(exit.id, tr("Пелорин: %@", failure->log));
    return false;
  }
  return true;
}

bool ExitSessions::renewExitPeer(const std::shared_ptr<ExitSession>& session,
                                 const std::string& interface) {
  ExitSession& exit = *session;
  if (exit.mask) {
    exit.mask->stop();
    exit.mask.reset();
  }
  if (exit.profile.mask) {
    startExitMask(session);
    if (!exit.mask) return false;
  }
  return configureExitPeer(session, interface);
}

void ExitSessions::enableExitSharingNAT(const std::shared_ptr<ExitSession>& session,
                                        const std::string& interface) {
  ExitSession& exit = *session;
  // A back end that shares nothing here (Linux) is not asked: no line may
  // claim a translation that does not exist.
  if (dynamic_cast<const StandInService*>(environment_.exitSharingNAT.get())) return;
  const std::int64_t mss = exit.mtu.value_or(exit.profile.mtu) - 40;
  std::optional<std::string> error = environment_.exitSharingNAT->enable(interface, mss);
  if (!error) {
    exitSharingNATInterface_ = interface;
    exitLog(exit.id, tr("Пелорин: NAT общей сети на %@: виртуальные машины и «Общий интернет» идут "
                        "через выход",
                        interface));
    return;
  }
  exitSharingNATInterface_.reset();
  exitRecord(exit.id, false, tr("Настройки сети"),
             tr("NAT общей сети на %@ не встал: %@", interface, *error),
             tr("виртуальные машины и «Общий интернет» без выхода"));
  exitLog(exit.id, tr("Пелорин: NAT общей сети на %@ не встал: %@", interface, *error));
}

void ExitSessions::exitPhysicalNetworkChanged(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  if (!exit.routesActive() || !exit.utun() || !exit.process() || !exit.process()->isRunning())
    return;
  if (exit.status() == ConnectionStatus::connected) {
    exit.enter(ConnectionStatus::reconnecting);
    if (exit.uptime.connectedSince && !exit.uptime.interruptedAt)
      exit.uptime.interruptedAt = environment_.clock();
  }
  const bool masked = exit.profile.mask;
  exitLog(exit.id, wireGuardInterfaceText(
                       masked ? tr("Пелорин: сменилась физическая сеть, маскировка "
                                   "WireGuard создаётся заново")
                              : tr("Пелорин: сменилась физическая сеть, peer wireguard-go "
                                   "задаётся заново")));
  if (renewExitPeer(session, *exit.utun())) {
    probeServerPathMTU(session);
    exitRecord(exit.id, true, tr("Сеть"),
               masked ? tr("сокет маскировки остался на прежнем адресе")
                      : tr("сменился адрес физической сети"),
               masked ? tr("маскировка пересоздана") : tr("peer задан заново"));
    awaitExitHandshake(session, exit.generation.ticket(), 0);
  } else {
    exitRecord(
        exit.id, false, tr("Сеть"),
        masked ? tr("маскировку на новой сети не настроить") : tr("peer на новой сети не задать"),
        tr("жёсткий перезапуск"));
    restartExit(session);
  }
  host_.publish();
}

}  // namespace pelorin
