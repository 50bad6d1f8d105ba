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

// The tunnel's interface is there: one coming up, as its steps in order
// (masking, peer, address and MTU, the running phase, the halves into the
// tunnel, DNS relay and system settings, the shared networks and per-domain
// DNS), then the wait for the first handshake. A step may end it early,
// and `endExitTunnelUp` handles every such end.
void ExitSessions::exitTunnelUp(const std::shared_ptr<ExitSession>& session,
                                const GenerationTicket& ticket, const std::string& interface) {
  ExitSession& exit = *session;
  if (ExitStarting* starting = exit.starting()) starting->utun = interface;
  if (!exit.process()) return;
  ExitTunnelUp up{session, ticket, interface};
  // The exit's DNS settings and the per-domain pass read the DNS back end
  // once between them (the pass finds what the settings wrote); that
  // reading starts now that the interface is there, beside the peer, the
  // link and the routes.
  up.readings.emplace(*environment_.dnsManager);
  environment_.dnsManager->readAhead();
  static constexpr ExitTunnelUpStep steps[] = {
      &ExitSessions::maskExitTunnel,    &ExitSessions::setExitPeer,
      &ExitSessions::addressExitTunnel, &ExitSessions::enterExitRunning,
      &ExitSessions::routeExitHalves,   &ExitSessions::settleExitTunnel,
  };
  for (ExitTunnelUpStep step : steps) {
    if (std::optional<ExitTunnelUpEnd> end = (this->*step)(up)) {
      endExitTunnelUp(up, *end);
      return;
    }
  }
  announceExitTunnel(up);
}

// Masking asked for runs before the peer is set: the tunnel never goes out
// unmasked.
std::optional<ExitSessions::ExitTunnelUpEnd> ExitSessions::maskExitTunnel(ExitTunnelUp& up) {
  ExitSession& exit = *up.session;
  if (exit.profile.mask) {
    if (!exit.mask) {
      startExitMask(up.session);
      if (!exit.mask) return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::stopped};
    }
  } else if (exit.endpoint) {
    exitLog(exit.id, wireGuardInterfaceText(tr(
                         "Пелорин: маскировка выключена, wireguard-go шлёт на %@:%@ напрямую",
                         exit.endpoint->description(), std::to_string(exit.profile.endpointPort))));
  }
  return std::nullopt;
}

std::optional<ExitSessions::ExitTunnelUpEnd> ExitSessions::setExitPeer(ExitTunnelUp& up) {
  if (configureExitPeer(up.session, up.interface)) return std::nullopt;
  return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::stopped};
}

// Address, prefix and MTU (the path's, when it was measured on this network
// and is smaller); an address that does not read stops here and waits for
// new settings.
std::optional<ExitSessions::ExitTunnelUpEnd> ExitSessions::addressExitTunnel(ExitTunnelUp& up) {
  std::optional<PhysicalNetwork>& physical = state_.physical;
  ExitSession& exit = *up.session;
  up.address = ExitTunnelAddress::parse(exit.profile.tunnelAddress);
  if (!up.address) return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::tunnelAddress};
  up.mtu = exit.profile.mtu;
  if (physical && exit.pathMTU && exit.pathMTU->tunnelMTU &&
      exit.pathMTU->network == ExitMTU::networkKey(*physical))
    up.mtu = std::min(up.mtu, *exit.pathMTU->tunnelMTU);
  if (exit.tunnel()) {
    if (std::optional<TunnelFailure> failure = exit.tunnel()->setAddress(
            up.address->address, up.address->prefix, up.mtu, up.interface)) {
      exit.detail = failure->detail;
      exitLog(exit.id, tr("Пелорин: %@", failure->log));
      return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::stopped};
    }
  }
  return std::nullopt;
}

// The session runs on its interface.
std::optional<ExitSessions::ExitTunnelUpEnd> ExitSessions::enterExitRunning(ExitTunnelUp& up) {
  ExitSession& exit = *up.session;
  exit.mtu = up.mtu;
  if (ExitStarting* starting = exit.starting()) {
    ExitRunning running;
    running.run = std::move(starting->run);
    running.utun = up.interface;
    running.progress = starting->progress;
    exit.enter(std::move(running));
  }
  // The flush of the system's DNS caches the settings ask for waits for
  // the handshake check below: a handshake already in shows the exit
  // connected first.
  up.flushes.emplace(*environment_.dnsManager);
  return std::nullopt;
}

// The halves into the tunnel; the first of them that failed ends the
// coming up.
std::optional<ExitSessions::ExitTunnelUpEnd> ExitSessions::routeExitHalves(ExitTunnelUp& up) {
  // At once: the report decides whether the tunnel comes up.
  ReconcileReport report = changes_.applyRoutesNow();
  for (const auto& [route, reason] : report.failed) {
    if (route.purpose.kind() != RoutePurpose::Kind::exitWide) continue;
    std::optional<std::vector<IPv4Address>> addresses =
        environment_.network->interfaceAddresses(up.interface);
    if (!addresses || addresses->empty())
      return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::tunnelLost, reason};
    const std::string problem = tr("маршрут %@ не встал: %@", route.spec.description(), reason);
    // Only a half that another route holds is a foreign VPN; a failure of
    // its own (a time-out of ip) goes to the retry: the tunnel stops, the
    // block takes the halves' place, and its end brings the next attempt.
    if (report.isOccupied(route.spec))
      return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::foreignVPN, problem};
    return ExitTunnelUpEnd{ExitTunnelUpEnd::Kind::routeFailed, problem};
  }
  return std::nullopt;
}

// DNS relay and system settings; the network's DNS servers come in first
// when the start went on without them (the peer is out by now). Then the
// shared networks' NAT, per-domain DNS and the proxy exceptions.
std::optional<ExitSessions::ExitTunnelUpEnd> ExitSessions::settleExitTunnel(ExitTunnelUp& up) {
  ExitSession& exit = *up.session;
  if (completePhysicalReading()) host_.resolveInParallel(true);
  const std::optional<ExitDNSMode> modeBefore = exit.dnsMode;
  startDNSRelay(up.session);
  if (!(exit.systemApplied && exit.dnsMode == modeBefore && !environment_.dnsManager->scopesExit()))
    applyExitSystemSettings(up.session);
  enableExitSharingNAT(up.session, up.interface);
  // At once, so that the pass reads the back end inside the readings' hold.
  changes_.applyDNSNow();
  up.readings.reset();
  changes_.requestProxy(true);
  return std::nullopt;
}

// The tunnel is up: its line, the snapshot, and the wait for the first
// handshake, which the held cache flushes follow.
void ExitSessions::announceExitTunnel(ExitTunnelUp& up) {
  ExitSession& exit = *up.session;
  const std::string& interface = up.interface;
  exitLog(exit.id, tr("Пелорин: %@ %@/%@, MTU %@; 0.0.0.0/1 и 128.0.0.0/1 через %@", interface,
                      up.address->address.description(), std::to_string(up.address->prefix),
                      std::to_string(up.mtu), interface));
  changes_.requestPublish();
  awaitExitHandshake(up.session, up.ticket, 0);
  // The held cache flushes go only once the snapshot shows the handshake's
  // outcome.
  changes_.publishNow();
  up.flushes.reset();
  probeServerPathMTU(up.session);
}

// The one place a coming up ends early. A stopped tunnel has said why: its
// process goes, and its end brings the retry. A tunnel lost under its
// routes waits for that end as well.
void ExitSessions::endExitTunnelUp(ExitTunnelUp& up, const ExitTunnelUpEnd& end) {
  ExitSession& exit = *up.session;
  switch (end.kind) {
    case ExitTunnelUpEnd::Kind::stopped:
      terminateWithKill(exit.process());
      changes_.requestPublish();
      break;
    case ExitTunnelUpEnd::Kind::tunnelAddress:
      refuseTunnelAddress(up.session);
      break;
    case ExitTunnelUpEnd::Kind::tunnelLost:
      exitLog(exit.id, tr("Пелорин: %@ оборвался при постановке маршрутов (%@), ждём перезапуск",
                          up.interface, end.reason));
      break;
    case ExitTunnelUpEnd::Kind::foreignVPN:
      reportExitVPNConflict(up.session, end.reason);
      break;
    case ExitTunnelUpEnd::Kind::routeFailed:
      exit.detail = end.reason;
      exitLog(exit.id, tr("Пелорин: %@", end.reason));
      exitRecord(exit.id, false,
                 environment_.texts.checkTitle(CheckKind::tunnelInterface, ProfileKind::exit),
                 end.reason, tr("остановить процесс и запустить снова"));
      if (ExitRunning* running = exit.running()) running->routesActive = false;
      // At once: the halves go before the process.
      changes_.applyRoutesNow();
      terminateWithKill(exit.process());
      changes_.requestPublish();
      break;
  }
}

void ExitSessions::refuseTunnelAddress(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  const std::string reason = tr("адрес туннеля «%@» не читается: исправьте его в настройках выхода",
                                exit.profile.tunnelAddress);
  tearDownExit(session);
  exit.detail = reason;
  exitLog(exit.id, tr("Пелорин: выход не запущен: %@", reason));
  exitRecord(exit.id, false, tr("Запуск"), reason, tr("повтора нет: ждём исправленных настроек"));
  changes_.requestRoutes();
  changes_.requestPublish();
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
  exit.enter(Progress::connected);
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
  changes_.requestPublish();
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
  changes_.requestPublish();
}

void ExitSessions::startExitMask(const std::shared_ptr<ExitSession>& session) {
  std::optional<PhysicalNetwork>& physical = state_.physical;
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
  auto keys = state_.secrets.exits.find(exit.id);
  // A preshared key that is given must be a key: a typo never silently
  // drops the extra protection the user asked for.
  const bool keysValid = endpoint && keys != state_.secrets.exits.end() &&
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
    exit.enter(Progress::reconnecting);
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
  changes_.requestPublish();
}

}  // namespace pelorin
