// The exit session's start: from the enabled exit to a WireGuard tunnel
// whose interface the engine waits for, and the two early ends of a start
// (a foreign full-tunnel VPN, a failed start that is retried or given up).

#include <algorithm>
#include <future>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/tunnel_engine.h"
#include "core/net/ipv4_network.h"
#include "core/routing/route_reconciliation.h"
#include "core/text/l10n.h"

namespace pelorin {

void TunnelEngine::exitRecord(const UUID& id, bool ok, const std::string& check,
                              const std::string& result, const std::string& action) {
  WatchdogRecord record;
  record.time = environment_.clock();
  record.ok = ok;
  record.profileID = id;
  record.profileName = configuration_.displayName(id).value_or("—");
  record.check = check;
  record.result = result;
  record.action = action;
  logs_->appendWatchdog(record);
}

void TunnelEngine::exitLog(const UUID& id, const std::string& line) {
  logs_->appendConnection(id, line);
}

bool TunnelEngine::exitStillWanted(const std::shared_ptr<ExitSession>& session) const {
  return exit_ == session && enabledIDs_.count(session->id) != 0 &&
         !connection_status::isFailure(session->status);
}

void TunnelEngine::startExitSession(const ExitProfile& profile) {
  if (!exit_ || exit_->id != profile.id) {
    if (exit_) stopExitSession();
    exit_ = std::make_shared<ExitSession>(profile);
  } else {
    exit_->profile = profile;
  }
  if (exit_->process && exit_->process->isRunning()) {
    exit_->attempts = 0;
    exit_->status = ConnectionStatus::connecting;
    restartExit(exit_);
  } else {
    startExit(exit_);
  }
}

void TunnelEngine::stopExitSession() {
  if (!exit_) return;
  stopExit(exit_);
  applyRoutes();
  applySplitDNS();
  applyProxyBypass(true);
  publish();
}

void TunnelEngine::startExit(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  // 1. A new attempt.
  exit.cancelRetry();
  exit.generation.advance();
  exit.pendingHardRestart = false;
  if (exit.mask) {
    exit.mask->stop();
    exit.mask.reset();
  }
  exit.utun.reset();
  exit.routesActive = false;
  exit.lastHandshake.reset();
  exit.externalIPv4.reset();
  exit.externalCheckedAt.reset();
  exit.mtuInFlight = false;
  // 2. Status.
  if (exit.status == ConnectionStatus::disconnected || exit.status == ConnectionStatus::connected ||
      connection_status::isFailure(exit.status))
    exit.status = ConnectionStatus::connecting;
  exit.startedAt = environment_.clock();
  exit.detail.reset();
  // 3. The physical network, stored even when there is none; probed on a
  // thread of its own while the routing table is read for step 4 (two
  // independent readings that each run several programs). The probe tells
  // the network's interface, address and router before its DNS servers,
  // the slowest reading: the foreign-VPN check and the block (which need
  // no DNS servers) go ahead on that while the servers are still asked for.
  auto routing = std::make_shared<std::promise<std::optional<PhysicalNetwork>>>();
  std::future<std::optional<PhysicalNetwork>> early = routing->get_future();
  std::future<std::optional<PhysicalNetwork>> probe =
      std::async(std::launch::async, [network = environment_.network, routing] {
        bool told = false;
        try {
          std::optional<PhysicalNetwork> whole =
              network->physicalNetworkRoutingFirst([&](const PhysicalNetwork& known) {
                if (!told) routing->set_value(known);
                told = true;
              });
          if (!told) routing->set_value(whole);
          return whole;
        } catch (...) {
          if (!told) routing->set_exception(std::current_exception());
          throw;
        }
      });
  // 4. A foreign VPN that takes the whole internet stops the start.
  RoutingTable table = environment_.routes->routingTable();
  physical_ = early.get();
  foreignFullTunnel_ = environment_.network->foreignVPNRoutes(table, ownTunnelInterfaces());
  if (!foreignFullTunnel_.empty()) {
    physical_ = probe.get();
    std::string routes = joinText(foreignFullTunnel_, ", ", [](const KernelRoute& route) {
      return route.label + " → " + route.interface;
    });
    reportExitVPNConflict(session, tr("чужой VPN держит маршрут %@", routes));
    return;
  }
  // 5. The route plan reads no DNS servers of the physical network.
  const ReconcileReport blocked = applyRoutes(table);
  const std::int64_t blockedPass = routePasses_;
  // 6. The relay and the system settings, once per session, with the whole
  // physical network (its DNS servers too). Every early end below comes
  // after them. On the way to the tunnel they wait until wireguard-go runs
  // behind its bypass route, while the network's DNS servers are still
  // being asked for; the peer comes only after them.
  bool settled = false;
  const auto settle = [&] {
    if (settled) return;
    settled = true;
    physical_ = probe.get();
    if (!exit.systemApplied) {
      startDNSRelay(session);
      applyExitSystemSettings(session);
      applySplitDNS();
    }
  };
  // 7. The key.
  auto keys = secrets_.exits.find(exit.id);
  if (keys == secrets_.exits.end() || keys->second.privateKey.empty()) {
    settle();
    exit.phase = SessionPhase::waitingSecrets;
    exit.detail = tr(
        "У службы пока нет ключа этого выхода: он придёт из хранилища секретов, когда оно станет "
        "доступно.");
    PlatformTexts::MissingSecret missing = environment_.texts.exitKeyMissing();
    exitRecord(exit.id, false, tr("Запуск"), missing.state, missing.waiting);
    publish();
    return;
  }
  if (!ExitTunnelAddress::parse(exit.profile.tunnelAddress)) {
    settle();
    refuseTunnelAddress(session);
    return;
  }
  // 8. The network told early is there exactly when the whole one is.
  if (!physical_) {
    settle();
    failExitStart(session, tr("нет физической сети: Wi-Fi или Ethernet без IPv4-адреса"));
    return;
  }
  // 9. The server's address; a name is asked of the network's DNS servers.
  if (!IPv4Address::parse(trimText(exit.profile.endpointHost, Trim::whitespace))) settle();
  auto [address, failure] = resolveViaPhysicalDNS(exit.profile.endpointHost);
  if (!address) {
    settle();
    failExitStart(session, failure.value_or(tr("не удалось узнать адрес сервера выхода")));
    return;
  }
  exit.endpoint = *address;
  // 10. Off-link servers need the router for their bypass route.
  const bool onLink = physical_->subnet.contains(*address);
  if (!onLink && !physical_->router) {
    settle();
    failExitStart(session, tr("у сети %@ нет роутера: обходной маршрут до сервера не поставить",
                              physical_->interface));
    return;
  }
  // 14. The tunnel. wireguard-go starts now, before the bypass route is
  // set and checked: with no peer and its link down it sends nothing, and
  // its start (the slowest step) runs while the routes are put in place.
  // The peer is configured only once the interface is awaited below.
  std::weak_ptr<TunnelEngine> weak = weak_from_this();
  const std::int64_t generation = exit.generation.value();
  std::shared_ptr<WireGuardTunnel> tunnel;
  try {
    tunnel = environment_.wireGuard->start(
        exit.id,
        [weak, id = exit.id](const std::string& line) {
          if (std::shared_ptr<TunnelEngine> engine = weak.lock()) {
            engine->queue_->post([weak, id, line] {
              if (std::shared_ptr<TunnelEngine> alive = weak.lock())
                alive->handleExitOutput(id, line);
            });
          }
        },
        // The session owns the tunnel, so its handlers hold it weakly.
        [weak, weakSession = std::weak_ptr<ExitSession>(session), generation](std::int32_t status) {
          if (std::shared_ptr<TunnelEngine> engine = weak.lock()) {
            engine->queue_->post([weak, weakSession, generation, status] {
              std::shared_ptr<TunnelEngine> alive = weak.lock();
              std::shared_ptr<ExitSession> ended = weakSession.lock();
              if (alive && ended) alive->handleExitTunnelEnd(ended, generation, status);
            });
          }
        });
  } catch (const WireGuardStartError& error) {
    settle();
    failExitStart(
        session, wireGuardInterfaceText(tr("wireguard-go не запустился: %@", error.description())));
    return;
  }
  if (!tunnel) {
    settle();
    failExitStart(session, wireGuardInterfaceText(tr("wireguard-go не запустился: %@", "?")));
    return;
  }
  // 15.
  exit.tunnel = tunnel;
  exit.process = tunnel->process();
  exit.phase = SessionPhase::starting;
  // 16.
  const std::string port = std::to_string(exit.profile.endpointPort);
  const std::int32_t pid = exit.process ? exit.process->processIdentifier() : 0;
  if (pid > 0) {
    exitLog(exit.id, wireGuardInterfaceText(tr(
                         "Пелорин: запуск wireguard-go (pid %@): сервер %@:%@ через %@",
                         std::to_string(pid), address->description(), port, physical_->interface)));
  } else {
    exitLog(exit.id,
            tr("Пелорин: запуск %@: сервер %@:%@ через %@", environment_.wireGuard->backendName(),
               address->description(), port, physical_->interface));
  }
  // 11. The plan now holds the bypass route to the server. Unless another
  // pass ran since step 5, the table is the one read above with step 5's
  // changes: reading it again would only delay the peer.
  if (routePasses_ == blockedPass) {
    applyRoutes(RouteReconciliation::tableAfter(table, blocked));
  } else {
    applyRoutes();
  }
  // 12. The bypass must lead where it was set.
  if (!onLink) {
    if (std::optional<std::string> problem =
            internals_->verifyBypassRoute(*address, *physical_, nullptr).problem) {
      settle();
      // Takes the tunnel just started down with it.
      reportExitVPNConflict(session, *problem);
      return;
    }
  }
  // 6. (see above), then the direct domains through the network's DNS
  // servers (their answers come in later passes) and 13.
  settle();
  resolveInParallel(true);
  applySplitDNS();
  // 17.
  waitForExitInterface(session, generation, 0);
  publish();
}

void TunnelEngine::handleExitOutput(const UUID& id, const std::string& line) {
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("keepalive") == std::string::npos) exitLog(id, line);
  // wireguard-go speaks as its interface and control socket come up: look
  // at once instead of at the next poll, so the peer (and the handshake)
  // follows without delay.
  if (exit_ && exit_->id == id && exit_->phase == SessionPhase::starting && !exit_->utun)
    lookForExitInterface(exit_, exit_->generation.value());
}

void TunnelEngine::reportExitVPNConflict(const std::shared_ptr<ExitSession>& session,
                                         const std::string& reason) {
  ExitSession& exit = *session;
  exit.status = ConnectionStatus::foreignVPNConflict;
  exit.uptime.reset();
  exit.detail =
      tr("Выключите VPN, который забирает весь интернет: %@. Два полных туннеля спорят за одни и "
         "те же "
         "маршруты, поэтому Пелорин выход не включает.",
         reason);
  exitLog(exit.id, tr("Пелорин: конфликт с чужим VPN: %@", reason));
  exitRecord(exit.id, false, tr("Чужой VPN"), reason, tr("конфликт с чужим VPN, выход не включён"));
  tearDownExit(session);
  restoreExitSystemSettings(session);
  applyRoutes();
  applySplitDNS();
  applyProxyBypass(true);
  publish();
}

void TunnelEngine::failExitStart(const std::shared_ptr<ExitSession>& session,
                                 const std::string& reason) {
  ExitSession& exit = *session;
  exit.detail = reason;
  exitLog(exit.id, tr("Пелорин: выход не запущен: %@", reason));
  if (isCheckEnabled(CheckKind::process, exit.id)) {
    double delay = scheduleExitRetry(session);
    exitRecord(exit.id, false, tr("Запуск"), reason,
               tr("повтор через %@, попытка %@", tr("%@ с", std::to_string(std::llround(delay))),
                  std::to_string(exit.attempts)));
  } else {
    exit.status = ConnectionStatus::disconnected;
    exit.phase = SessionPhase::idle;
    exitRecord(exit.id, false, tr("Запуск"), reason,
               tr("ничего: проверка «%@» выключена",
                  environment_.texts.checkTitle(CheckKind::process, ProfileKind::exit)));
  }
  applyRoutes();
  publish();
}

}  // namespace pelorin
