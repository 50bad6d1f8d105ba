// The engine's side of the exit's path MTU: starting the measurements on a
// worker, taking their results on the queue and setting the chosen MTU.

#include "core/base/text_joining.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/text/l10n.h"

namespace pelorin {

// Copies what the worker needs before starting it, so the measurement doesn't read session or
// engine state while those may change. The result comes back through serverPathMeasured.
void ExitSessions::probeServerPathMTU(const std::shared_ptr<ExitSession>& session) {
  std::optional<PhysicalNetwork>& physical = state_.physical;
  ExitSession& exit = *session;
  // mtuInFlight is shared with probeTunnelMTU, so the two measurements don't overlap. The endpoint
  // and physical network are dereferenced below and must be present.
  if (exit.mtuInFlight || !exit.routesActive() || !exit.utun() || !exit.endpoint || !physical)
    return;
  exit.mtuInFlight = true;
  // The key names the network the measurement started on, even if the physical network changes
  // before it ends.
  const std::string key = ExitMTU::networkKey(*physical);
  const GenerationTicket ticket = exit.generation.ticket();
  const std::int64_t profileMTU = exit.profile.mtu;
  const bool masked = exit.profile.mask;
  const std::string interface = physical->interface;
  const IPv4Address server = *exit.endpoint;
  std::shared_ptr<NetworkProbing> network = environment_.network;
  queue_->runInBackground(
      [network, key, profileMTU, masked, interface, server] {
        // Capturing by reference is enough, because the echo is used only during this call, while
        // the worker's own copies are alive.
        ExitMTU::Echo echo = [&](IPv4Address address, int size) {
          return network->pingWithLimit(address, size, interface, ExitMTU::kProbeLimitSeconds);
        };
        return ExitMTU::measureServerPath(echo, server, key, profileMTU, masked);
      },
      [weak = weak_from_this(), session, ticket](PathMTU result) {
        // The completion keeps the session alive but not ExitSessions, so a result that arrives
        // after its destruction is dropped.
        if (std::shared_ptr<ExitSessions> self = weak.lock())
          self->serverPathMeasured(session, ticket, result);
      });
}

void ExitSessions::serverPathMeasured(const std::shared_ptr<ExitSession>& session,
                                      const GenerationTicket& ticket, const PathMTU& result) {
  ExitSession& exit = *session;
  // A result from an earlier generation is dropped before it touches any state, the in-flight flag
  // included.
  if (!ticket.isCurrent()) return;
  exit.mtuInFlight = false;
  // Checked after the flag is cleared; returning earlier would leave the flag set and block later
  // probes of this session.
  if (exit_ != session || !exit.routesActive()) return;
  exit.pathMTU = result;
  exit.mtuCheckedAt = environment_.clock();
  // No limit means that even 576 bytes got no answer. The flag keeps the message to one until a
  // later measurement finds a limit and resets it.
  if (!result.limit) {
    if (!exit.mtuInsideOnly) {
      exit.mtuInsideOnly = true;
      exitLog(exit.id, tr("Пелорин: VPS %@ не отвечает на ping, MTU туннеля проверяется пробами "
                          "внутри туннеля",
                          exit.endpoint ? exit.endpoint->description() : "?"));
    }
    // This relies on mtuInFlight having been cleared above, otherwise probeTunnelMTU would return
    // at once.
    if (exit.status() == ConnectionStatus::connected) probeTunnelMTU(session);
    return;
  }
  exit.mtuInsideOnly = false;
  const std::int64_t value =
      std::min(result.tunnelMTU.value_or(exit.profile.mtu), exit.profile.mtu);
  const std::string limit = std::to_string(*result.limit);
  // 1500 is the largest size tried, so reaching it shows only that the path carries that much, not
  // that it is the maximum; the wording differs for that reason.
  const std::string reason = *result.limit >= ExitMTU::kLargestProbe
                                 ? tr("путь до VPS пропускает пакеты %@ байт", limit)
                                 : tr("путь до VPS пропускает пакеты не больше %@ байт", limit);
  checkPathMTU(session, value, reason);
}

// Both measurements end here. The link is touched only when the value differs from the one set,
// but the log line may still be due when it doesn't.
void ExitSessions::checkPathMTU(const std::shared_ptr<ExitSession>& session, std::int64_t value,
                                const std::string& reason) {
  ExitSession& exit = *session;
  if (!exit.utun() || !exit.tunnel()) return;
  const std::string interface = *exit.utun();
  const std::string valueText = std::to_string(value);
  if (!exit.mtu || *exit.mtu != value) {
    // The new MTU is recorded only after the link accepts it, so after a failure the next check
    // with the same value tries again.
    if (std::optional<TunnelFailure> failure = exit.tunnel()->setLink(value, interface)) {
      exitRecord(exit.id, false, tr("MTU туннеля"),
                 tr("%@; MTU %@ не встал: %@", reason, valueText, failure->detail), tr("ничего"));
      exitLog(exit.id,
              tr("Пелорин: MTU %@ на %@ не встал: %@", valueText, interface, failure->log));
      return;
    }
    const std::string old = exit.mtu ? std::to_string(*exit.mtu) : std::string("?");
    exit.mtu = value;
    // Sharing that runs over this interface is enabled again with a size derived from the new MTU,
    // 1352 for 1392. A failure is only logged and the tunnel keeps its new MTU.
    if (exitSharingNATInterface_ == interface) {
      if (std::optional<std::string> error =
              environment_.exitSharingNAT->enable(interface, value - 40))
        exitLog(exit.id, tr("Пелорин: NAT общей сети на %@ не встал: %@", interface, *error));
    }
    exitRecord(exit.id, true, tr("MTU туннеля"), reason,
               tr("MTU %@: %@ → %@", interface, old, valueText));
  }
  // Repeated checks that arrive at the same value are logged once.
  if (exit.mtuAnnounced == value) return;
  exit.mtuAnnounced = value;
  if (value < exit.profile.mtu) {
    exitLog(exit.id, tr("Пелорин: %@: MTU туннеля %@ вместо %@ из профиля", reason, valueText,
                        std::to_string(exit.profile.mtu)));
  } else {
    exitLog(exit.id, tr("Пелорин: %@: MTU туннеля %@, как в профиле", reason, valueText));
  }
}

void ExitSessions::probeTunnelMTU(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  if (exit.mtuInFlight || exit.status() != ConnectionStatus::connected || !exit.utun()) return;
  exit.mtuInFlight = true;
  // The test starts from the MTU in use, so this probe can confirm or lower it but not raise it.
  const std::int64_t tested = exit.mtu.value_or(exit.profile.mtu);
  std::vector<IPv4Address> targets;
  // The target that answered last time goes first, which avoids waiting on silent ones ahead of
  // it. The loop skips it so that it isn't asked twice.
  if (exit.mtuTarget) targets.push_back(*exit.mtuTarget);
  for (IPv4Address target :
       ExitMTU::tunnelProbeTargets(exit.profile.tunnelIPv4(), exit.profile.dnsServerAddresses()))
    if (target != exit.mtuTarget) targets.push_back(target);
  // The pings are given the tunnel's interface here, where probeServerPathMTU gives them the
  // physical one.
  const std::string interface = *exit.utun();
  const GenerationTicket ticket = exit.generation.ticket();
  std::shared_ptr<NetworkProbing> network = environment_.network;
  queue_->runInBackground(
      [network, interface, targets, tested] {
        ExitMTU::Echo echo = [&](IPv4Address address, int size) {
          return network->pingWithLimit(address, size, interface, ExitMTU::kProbeLimitSeconds);
        };
        return ExitMTU::measureInsideTunnel(echo, targets, tested);
      },
      [weak = weak_from_this(), session, ticket, tested, targets](ExitMTU::InsideResult result) {
        if (std::shared_ptr<ExitSessions> self = weak.lock())
          self->insideTunnelMeasured(session, ticket, tested, result, targets);
      });
}

// The tested size and the targets come back with the result, so the comparison and the messages
// refer to what was really probed.
void ExitSessions::insideTunnelMeasured(const std::shared_ptr<ExitSession>& session,
                                        const GenerationTicket& ticket, std::int64_t tested,
                                        const ExitMTU::InsideResult& result,
                                        const std::vector<IPv4Address>& targets) {
  ExitSession& exit = *session;
  if (!ticket.isCurrent()) return;
  exit.mtuInFlight = false;
  if (exit_ != session || exit.status() != ConnectionStatus::connected) return;
  exit.mtuCheckedAt = environment_.clock();
  // When nothing answered this clears the remembered target, and the next probe uses the plain
  // order again.
  exit.mtuTarget = result.target;
  const std::string testedText = std::to_string(tested);
  if (!result.target) {
    // mtuAnnounced is shared with checkPathMTU, so a tunnel that stays silent is reported once for
    // an MTU.
    if (exit.mtuAnnounced == tested) return;
    exit.mtuAnnounced = tested;
    exitLog(exit.id,
            tr("Пелорин: MTU туннеля не проверить: внутри туннеля не отвечают на ping %@, "
               "MTU %@",
               joinText(targets, ", ", [](IPv4Address a) { return a.description(); }), testedText));
    return;
  }
  const std::string target = result.target->description();
  // The target answered the small reachability probe but no larger size passed, so there is no
  // value to set and the link keeps its MTU.
  if (!result.passed) {
    exitLog(exit.id, tr("Пелорин: через туннель до %@ не проходят даже пакеты %@ байт, MTU %@",
                        target, std::to_string(ExitMTU::kFloor), testedText));
    return;
  }
  // With 1420 tested and 1399 passed, the new MTU is 1392, or 1360 when masked.
  if (*result.passed < tested) {
    checkPathMTU(session, ExitMTU::insideValue(*result.passed, exit.profile.mask),
                 tr("через туннель до %@ проходят пакеты не больше %@ байт", target,
                    std::to_string(*result.passed)));
    return;
  }
  // The tested size held. If it is already set, the link is left alone and at most a log line
  // follows; if no MTU was recorded yet, this sets it.
  checkPathMTU(session, tested,
               tr("пакеты %@ байт проходят через туннель до %@", testedText, target));
}

}  // namespace pelorin
