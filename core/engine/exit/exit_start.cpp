// The exit session's start: from the enabled exit to a WireGuard tunnel
// whose interface the engine waits for, and the two early ends of a start
// (a foreign full-tunnel VPN, a failed start that is retried or given up).

#include <algorithm>
#include <future>
#include <system_error>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/net/ipv4_network.h"
#include "core/routing/route_reconciliation.h"
#include "core/text/l10n.h"

namespace pelorin {

void ExitSessions::exitRecord(const UUID& id, bool ok, const std::string& check,
                              const std::string& result, const std::string& action) {
  WatchdogRecord record;
  record.time = environment_.clock();
  record.ok = ok;
  record.profileID = id;
  record.profileName = state_.configuration.displayName(id).value_or("—");
  record.check = check;
  record.result = result;
  record.action = action;
  logs_->appendWatchdog(record);
}

void ExitSessions::exitLog(const UUID& id, const std::string& line) {
  logs_->appendConnection(id, line);
}

bool ExitSessions::exitStillWanted(const std::shared_ptr<ExitSession>& session) const {
  return exit_ == session && state_.isEnabled(session->id) &&
         !connection_status::isFailure(session->status());
}

std::shared_ptr<WireGuardTunnel> ExitSessions::launchExitTunnel(
    const std::shared_ptr<ExitSession>& session) {
  std::weak_ptr<ExitSessions> weak = weak_from_this();
  const GenerationTicket ticket = session->generation.ticket();
  return environment_.wireGuard->start(
      session->id,
      [weak, id = session->id](const std::string& line) {
        if (std::shared_ptr<ExitSessions> self = weak.lock()) {
          self->queue_->post([weak, id, line] {
            if (std::shared_ptr<ExitSessions> alive = weak.lock())
              alive->handleExitOutput(id, line);
          });
        }
      },
      // The session owns the tunnel, so its handlers hold it weakly.
      [weak, weakSession = std::weak_ptr<ExitSession>(session), ticket](std::int32_t status) {
        if (std::shared_ptr<ExitSessions> self = weak.lock()) {
          self->queue_->post([weak, weakSession, ticket, status] {
            std::shared_ptr<ExitSessions> alive = weak.lock();
            if (!alive) return;
            // A session stopped and gone still had its program in the ledger.
            if (std::shared_ptr<ExitSession> ended = weakSession.lock()) {
              alive->handleExitTunnelEnd(ended, ticket, status);
            } else {
              alive->forgetEndedExitProcess();
            }
          });
        }
      });
}

bool ExitSessions::completePhysicalReading() {
  if (!physicalReading_.valid()) return false;
  try {
    state_.physical = physicalReading_.get();
  } catch (const std::exception&) {
    // The network was told before its DNS servers failed to read: the
    // engine goes on with it as told.
  }
  return true;
}

void ExitSessions::settleExitStart(const std::shared_ptr<ExitSession>& session) {
  if (!completePhysicalReading()) return;
  if (!session->systemApplied) {
    startDNSRelay(session);
    applyExitSystemSettings(session);
    changes_.requestDNS();
  }
}

void ExitSessions::blockAtOnce() {
  environment_.routes->blockExitAtOnce();
}

// One start, as its steps in order. Nothing goes before the block: it goes
// straight to the kernel, IPv6's included, before a reading or a program.
// Next the routing table is read, and a foreign VPN that holds the whole
// internet ends the start before anything else of it changes the computer;
// only then does IPv6 go off and the block become the plan's. Each step
// may end the start early, and `endExitStart` handles every such end; a
// start that goes through awaits its tunnel's interface.
void ExitSessions::startExit(const std::shared_ptr<ExitSession>& session) {
  startExit(session, progressOfStart(session->status()));
}

void ExitSessions::startExit(const std::shared_ptr<ExitSession>& session, Progress progress) {
  blockAtOnce();
  ExitStart start;
  start.session = session;
  start.progress = progress;
  beginExitAttempt(start);
  static constexpr ExitStartStep steps[] = {
      &ExitSessions::refuseForeignFullTunnel, &ExitSessions::holdExitStart,
      &ExitSessions::readExitNetwork,         &ExitSessions::needExitKey,
      &ExitSessions::needTunnelAddress,       &ExitSessions::needPhysicalNetwork,
      &ExitSessions::resolveExitServer,       &ExitSessions::needRouteToServer,
      &ExitSessions::startExitTunnel,         &ExitSessions::routeExitServer,
  };
  for (ExitStartStep step : steps) {
    if (std::optional<ExitStartEnd> end = (this->*step)(start)) {
      endExitStart(start, *end);
      return;
    }
  }
  awaitExitTunnel(start);
}

// A new attempt: what the last one left goes; what the attempt shows is the
// start's progress, given to the phase it waits or starts in.
void ExitSessions::beginExitAttempt(ExitStart& start) {
  ExitSession& exit = *start.session;
  exit.cancelRetry();
  exit.generation.advance();
  exit.pendingHardRestart = false;
  if (exit.mask) {
    exit.mask->stop();
    exit.mask.reset();
  }
  // A run left from before (its back end has ended) goes with its tunnel.
  if (exit.run()) exit.enter(ExitIdle{});
  exit.lastHandshake.reset();
  exit.externalIPv4.reset();
  exit.externalCheckedAt.reset();
  exit.mtuInFlight = false;
  exit.startedAt = environment_.clock();
  exit.detail.reset();
}

// A foreign VPN that takes the whole internet stops the start, and the
// start leaves nothing behind. The block went in first, so nothing leaves
// past the exit from the enable on, whatever the check finds; the routing
// table is read next, before anything else, and on a refusal the block
// goes again at once, both families. IPv6 was never switched off on the
// physical links (which takes their static addresses and routes for good),
// the plan never held the block, and the foreign VPN's routes were never
// touched. The block's halves stand in front of a foreign default route
// only for that one reading (behind a foreign VPN's own halves, which VPNs
// put in at a lower metric than the block's, they never win), and the exit
// does not go on, so the block has nothing left to hold back. The physical
// network is still read, as every start reads it.
std::optional<ExitSessions::ExitStartEnd> ExitSessions::refuseForeignFullTunnel(ExitStart& start) {
  start.table = environment_.routes->routingTable();
  std::vector<KernelRoute>& foreign = state_.foreignFullTunnel;
  foreign = environment_.network->foreignVPNRoutes(start.table, host_.ownTunnelInterfaces());
  if (foreign.empty()) return std::nullopt;
  environment_.routes->liftExitBlock();
  readExitNetwork(start);
  std::string routes = joinText(foreign, ", ", [](const KernelRoute& route) {
    return route.label + " → " + route.interface;
  });
  return ExitStartEnd{ExitStartEnd::Kind::foreignVPN, tr("чужой VPN держит маршрут %@", routes),
                      ExitStartEnd::First::reading};
}

// The block stands (`blockAtOnce`) and no foreign VPN holds the internet;
// IPv6 now goes off on the physical links and the block becomes the plan's,
// over the table just read, so nothing of either leaves past the tunnel
// while the start finds its network and server; IPv6's own halves of the
// block then go, IPv6 being off. Every later early end keeps the block
// while a retry is pending and lifts it where the exit does not go on (a
// bypass route that leads into another VPN).
std::optional<ExitSessions::ExitStartEnd> ExitSessions::holdExitStart(ExitStart& start) {
  switchExitIPv6Off(start.session);
  // At once: the block stands before the network is read or wireguard-go starts.
  start.blocked = changes_.applyRoutesNow(start.table);
  start.blockedPass = host_.routePasses();
  environment_.routes->keepExitBlock();
  return std::nullopt;
}

// The physical network, stored even when there is none; probed on a thread
// of its own (several programs). The probe tells the network's interface,
// address and router before its DNS servers, the slowest reading:
// everything up to the tunnel's peer and link goes ahead on that, and the
// rest of the reading is taken in where the DNS servers are first needed
// (`completePhysicalReading`).
std::optional<ExitSessions::ExitStartEnd> ExitSessions::readExitNetwork(ExitStart&) {
  auto routing = std::make_shared<std::promise<std::optional<PhysicalNetwork>>>();
  std::future<std::optional<PhysicalNetwork>> early = routing->get_future();
  auto reading = [network = environment_.network, routing] {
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
  };
  try {
    physicalReading_ = std::async(std::launch::async, reading);
  } catch (const std::system_error&) {
    // No thread to be had: the whole reading runs here and now.
    physicalReading_ = std::async(std::launch::deferred, reading);
    physicalReading_.wait();
  }
  try {
    state_.physical = early.get();
  } catch (const std::exception& error) {
    physicalReading_ = {};
    return ExitStartEnd{ExitStartEnd::Kind::failed,
                        tr("не удалось прочитать физическую сеть: %@", error.what()),
                        ExitStartEnd::First::nothing};
  }
  return std::nullopt;
}

std::optional<ExitSessions::ExitStartEnd> ExitSessions::needExitKey(ExitStart& start) {
  auto keys = state_.secrets.exits.find(start.session->id);
  if (keys != state_.secrets.exits.end() && !keys->second.privateKey.empty()) return std::nullopt;
  return ExitStartEnd{ExitStartEnd::Kind::waitingSecrets, {}};
}

std::optional<ExitSessions::ExitStartEnd> ExitSessions::needTunnelAddress(ExitStart& start) {
  if (ExitTunnelAddress::parse(start.session->profile.tunnelAddress)) return std::nullopt;
  return ExitStartEnd{ExitStartEnd::Kind::tunnelAddress, {}};
}

// The network told early is there exactly when the whole one is.
std::optional<ExitSessions::ExitStartEnd> ExitSessions::needPhysicalNetwork(ExitStart&) {
  if (state_.physical) return std::nullopt;
  return ExitStartEnd{ExitStartEnd::Kind::failed,
                      tr("нет физической сети: Wi-Fi или Ethernet без IPv4-адреса")};
}

// The server's address; a name is asked of the network's DNS servers, which
// only the whole reading tells. The route plan reads no DNS servers of the
// physical network: the block stands before the name is asked.
std::optional<ExitSessions::ExitStartEnd> ExitSessions::resolveExitServer(ExitStart& start) {
  const ExitSession& exit = *start.session;
  if (!IPv4Address::parse(trimText(exit.profile.endpointHost, Trim::whitespace)))
    settleExitStart(start.session);
  auto [address, failure] = host_.resolveViaPhysicalDNS(exit.profile.endpointHost);
  if (!address) {
    return ExitStartEnd{ExitStartEnd::Kind::failed,
                        failure.value_or(tr("не удалось узнать адрес сервера выхода"))};
  }
  start.server = *address;
  start.onLink = state_.physical->subnet.contains(*address);
  return std::nullopt;
}

// Off-link servers need the router for their bypass route.
std::optional<ExitSessions::ExitStartEnd> ExitSessions::needRouteToServer(ExitStart& start) {
  const PhysicalNetwork& physical = *state_.physical;
  if (start.onLink || physical.router) return std::nullopt;
  return ExitStartEnd{
      ExitStartEnd::Kind::failed,
      tr("у сети %@ нет роутера: обходной маршрут до сервера не поставить", physical.interface)};
}

// wireguard-go starts now, behind the block and before the bypass route is
// set and checked: with no peer and its link down it sends nothing, and its
// start (the slowest step) runs while the route is put in place. The peer
// is configured only once the interface is awaited (`exitTunnelUp`).
std::optional<ExitSessions::ExitStartEnd> ExitSessions::startExitTunnel(ExitStart& start) {
  ExitSession& exit = *start.session;
  std::shared_ptr<WireGuardTunnel> tunnel;
  try {
    tunnel = launchExitTunnel(start.session);
  } catch (const WireGuardStartError& error) {
    return ExitStartEnd{
        ExitStartEnd::Kind::failed,
        wireGuardInterfaceText(tr("wireguard-go не запустился: %@", error.description()))};
  } catch (...) {
    exit.endpoint = *start.server;
    throw;
  }
  if (!tunnel) {
    return ExitStartEnd{ExitStartEnd::Kind::failed,
                        wireGuardInterfaceText(tr("wireguard-go не запустился: %@", "?"))};
  }
  ExitStarting starting;
  starting.progress = start.progress;
  starting.run.tunnel = tunnel;
  starting.run.process = tunnel->process();
  const std::shared_ptr<ManagedProcess> process = starting.run.process;
  exit.enter(std::move(starting));
  trackExitProcess(process);
  // The plan routes the server from now on.
  exit.endpoint = *start.server;
  const std::string& interface = state_.physical->interface;
  const std::string port = std::to_string(exit.profile.endpointPort);
  const std::int32_t pid = process ? process->processIdentifier() : 0;
  if (pid > 0) {
    exitLog(exit.id, wireGuardInterfaceText(
                         tr("Пелорин: запуск wireguard-go (pid %@): сервер %@:%@ через %@",
                            std::to_string(pid), start.server->description(), port, interface)));
  } else {
    exitLog(exit.id,
            tr("Пелорин: запуск %@: сервер %@:%@ через %@", environment_.wireGuard->backendName(),
               start.server->description(), port, interface));
  }
  return std::nullopt;
}

// The plan now holds the bypass route to the server, which must lead where
// it was set. Unless another pass ran since the block's, the table is the
// one read with the block with its changes: reading it again would only
// delay the peer.
std::optional<ExitSessions::ExitStartEnd> ExitSessions::routeExitServer(ExitStart& start) {
  std::optional<RoutingTable> table;
  if (host_.routePasses() == start.blockedPass)
    table = RouteReconciliation::tableAfter(start.table, start.blocked);
  // At once: the bypass is checked in the kernel before any peer.
  changes_.applyRoutesNow(table);
  if (start.onLink) return std::nullopt;
  std::optional<std::string> problem = host_.bypassRouteProblem(*start.server, *state_.physical);
  if (!problem) return std::nullopt;
  // Takes the tunnel just started down with it.
  return ExitStartEnd{ExitStartEnd::Kind::foreignVPN, *problem};
}

// Unless the whole network was needed above, the relay and the system
// settings go in as the tunnel comes up (`exitTunnelUp`), right after its
// peer and link: the network's DNS servers come from the reading's slowest
// program, and the tunnel does not wait for them. The direct domains go
// through those servers once they are known (their answers come in later
// passes). Per-domain DNS waits for the peer as well (the tunnel coming up
// applies it right after the settings, and the exit's own entries come only
// with those); the relay learns the direct zones' servers now.
void ExitSessions::awaitExitTunnel(ExitStart& start) {
  if (!physicalReading_.valid()) host_.resolveInParallel(true);
  host_.updateDNSForwarder();
  waitForExitInterface(start.session, start.session->generation.ticket(), 0);
  changes_.requestPublish();
}

// Once the server's address is known the plan routes it, in the end's
// passes as well.
void ExitSessions::endExitStart(ExitStart& start, const ExitStartEnd& end) {
  const std::shared_ptr<ExitSession>& session = start.session;
  if (start.server) session->endpoint = *start.server;
  switch (end.first) {
    case ExitStartEnd::First::nothing:
      break;
    case ExitStartEnd::First::reading:
      completePhysicalReading();
      break;
    case ExitStartEnd::First::settled:
      settleExitStart(session);
      break;
  }
  switch (end.kind) {
    case ExitStartEnd::Kind::failed:
      failExitStart(session, end.reason, start.progress);
      break;
    case ExitStartEnd::Kind::foreignVPN:
      reportExitVPNConflict(session, end.reason);
      break;
    case ExitStartEnd::Kind::waitingSecrets:
      waitForExitKey(session, start.progress);
      break;
    case ExitStartEnd::Kind::tunnelAddress:
      refuseTunnelAddress(session);
      break;
  }
}

void ExitSessions::trackExitProcess(const std::shared_ptr<ManagedProcess>& process) {
  if (!tracked_.track(process, environment_.wireGuard->backendName(),
                      *environment_.processInspector))
    return;
  tracked_.recordIn(host_.ledger());
  host_.saveLedger();
}

void ExitSessions::forgetEndedExitProcess() {
  if (!tracked_.forgetExited()) return;
  tracked_.recordIn(host_.ledger());
  host_.saveLedger();
}

void ExitSessions::waitForExitKey(const std::shared_ptr<ExitSession>& session, Progress progress) {
  ExitSession& exit = *session;
  exit.enter(ExitWaitingSecrets{progress});
  exit.detail =
      tr("У службы пока нет ключа этого выхода: он придёт из хранилища секретов, когда оно станет "
         "доступно.");
  PlatformTexts::MissingSecret missing = environment_.texts.exitKeyMissing();
  exitRecord(exit.id, false, tr("Запуск"), missing.state, missing.waiting);
  changes_.requestPublish();
}

void ExitSessions::handleExitOutput(const UUID& id, const std::string& line) {
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("keepalive") == std::string::npos) exitLog(id, line);
  // wireguard-go speaks as its interface and control socket come up: look
  // at once instead of at the next poll, so the peer (and the handshake)
  // follows without delay.
  if (exit_ && exit_->id == id && exit_->phase() == SessionPhase::starting && !exit_->utun())
    lookForExitInterface(exit_, exit_->generation.ticket());
  // So it does of the peer's answer: the exit is connected now, not at the
  // next look of the handshake poll (which goes on as it would).
  if (exit_ && exit_->id == id && exit_->routesActive() &&
      lower.find("received handshake response") != std::string::npos)
    lookForExitHandshake(exit_);
}

void ExitSessions::reportExitVPNConflict(const std::shared_ptr<ExitSession>& session,
                                         const std::string& reason) {
  ExitSession& exit = *session;
  exit.uptime.reset();
  exit.detail =
      tr("Выключите VPN, который забирает весь интернет: %@. Два полных туннеля спорят за одни и "
         "те же "
         "маршруты, поэтому Пелорин выход не включает.",
         reason);
  exitLog(exit.id, tr("Пелорин: конфликт с чужим VPN: %@", reason));
  exitRecord(exit.id, false, tr("Чужой VPN"), reason, tr("конфликт с чужим VPN, выход не включён"));
  tearDownExit(session, SessionFailure::foreignVPNConflict);
  restoreExitSystemSettings(session);
  changes_.requestRoutes();
  changes_.requestDNS();
  changes_.requestProxy(true);
  changes_.requestPublish();
}

void ExitSessions::failExitStart(const std::shared_ptr<ExitSession>& session,
                                 const std::string& reason, Progress progress) {
  ExitSession& exit = *session;
  exit.detail = reason;
  exitLog(exit.id, tr("Пелорин: выход не запущен: %@", reason));
  if (state_.isCheckEnabled(CheckKind::process, exit.id)) {
    double delay = scheduleExitRetry(session, progress);
    exitRecord(exit.id, false, tr("Запуск"), reason,
               tr("повтор через %@, попытка %@", tr("%@ с", std::to_string(std::llround(delay))),
                  std::to_string(exit.attempts)));
  } else {
    exit.enter(ExitIdle{});
    exitRecord(exit.id, false, tr("Запуск"), reason,
               tr("ничего: проверка «%@» выключена",
                  environment_.texts.checkTitle(CheckKind::process, ProfileKind::exit)));
  }
  changes_.requestRoutes();
  changes_.requestPublish();
}

}  // namespace pelorin
