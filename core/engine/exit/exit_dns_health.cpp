// The health of the exit's local DNS relay: a probe from a background
// queue on every pass of a connected exit, a warning when the exit's DNS
// stays silent, one restart of a relay that does not answer, and DNS
// straight to the exit's servers when the restart does not help.

#include "core/engine/exit/exit_session_checks.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Probes the local DNS relay and acts on the answer. startExitDNSCheck runs the probe in the
// background and hands its result to finishExitDNSProbe, which either judges the upstream DNS or
// restarts the relay. A restart is verified once after a delay, and a failed start or verification
// ends in direct DNS. session.dnsCheckInFlight keeps these chains from overlapping, and generation
// tickets keep a late result away from a session it does not belong to.
constexpr double kSelfTestSeconds = 2;
constexpr double kUpstreamSeconds = 3;
constexpr double kVerifyDelaySeconds = 1;

struct RelayProbe {
  bool relayAnswered = false;
  // Later code looks at whether there is a number, not at its value. It is also empty when the
  // relay was silent, so relayAnswered has to be read first.
  std::optional<double> upstream;
};

}  // namespace

// Both callers clear dnsCheckInFlight before asking: returning on a stale result with the flag
// still set would block later probes of that session.
bool ExitSessionChecks::isStale(const ExitSession& session, const GenerationTicket& ticket) const {
  return !ticket.isCurrent() || !ticket.isFor(session.generation) ||
         session.dnsMode != ExitDNSMode::relay || !host_.isCurrentExit(session);
}

void ExitSessionChecks::startExitDNSCheck(ExitSession& session) {
  if (session.dnsCheckInFlight) return;
  session.dnsCheckInFlight = true;
  std::shared_ptr<DNSForwarding> dns = environment_.dns;
  GenerationTicket ticket = session.generation.ticket();
  // Copied out now because the background work outlives this call and must not hold a reference to
  // the session.
  std::string servers = session.dnsServersText();
  std::string interfaceName = session.utun().value_or(environment_.wireGuard->interfaceName());
  std::weak_ptr<ExitSessionChecks> weak = weak_from_this();
  queue_->runInBackground(
      [dns] {
        RelayProbe probe;
        probe.relayAnswered = dns->selfTest(kSelfTestSeconds);
        if (probe.relayAnswered) probe.upstream = dns->probeListener(kUpstreamSeconds);
        return probe;
      },
      [weak, ticket, servers, interfaceName](RelayProbe probe) {
        auto alive = weak.lock();
        if (!alive || !alive->exitLookup_) return;
        // Only the session that started the probe takes its result.
        ExitSession* exit = alive->exitLookup_();
        if (exit && ticket.isFor(exit->generation)) {
          alive->finishExitDNSProbe(*exit, ticket, probe.relayAnswered, probe.upstream, servers,
                                    interfaceName);
        }
      });
}

void ExitSessionChecks::finishExitDNSProbe(ExitSession& session, const GenerationTicket& ticket,
                                           bool relayAnswered, std::optional<double> upstream,
                                           const std::string& servers,
                                           const std::string& interfaceName) {
  session.dnsCheckInFlight = false;
  if (isStale(session, ticket)) return;
  if (relayAnswered) {
    judgeExitUpstreamDNS(session, upstream, servers, interfaceName);
  } else {
    restartExitDNSRelay(session);
  }
}

void ExitSessionChecks::judgeExitUpstreamDNS(ExitSession& session, std::optional<double> upstream,
                                             const std::string& servers,
                                             const std::string& interfaceName) {
  if (upstream) {
    session.upstreamDNSFailures = 0;
    if (session.dnsWarning) {
      session.dnsWarning.reset();
      changes_.requestPublish();
    }
    logCheck(session.id, CheckKind::exitDNS, true, tr("ретранслятор и DNS выхода отвечают"),
             tr("ничего"));
    return;
  }
  // One silent probe is just logged, the second in a row raises the warning. An answer in between
  // resets the count: silent, answered, silent leaves it at 1.
  session.upstreamDNSFailures += 1;
  logCheck(session.id, CheckKind::exitDNS, false,
           tr("DNS выхода %@ не отвечает через %@", servers, interfaceName), tr("ничего"));
  if (session.upstreamDNSFailures >= 2) {
    session.dnsWarning = tr(
        "DNS выхода %@ не отвечает через туннель. Проверьте DNS на VPS и профиль выхода.", servers);
    changes_.requestPublish();
  }
}

void ExitSessionChecks::restartExitDNSRelay(ExitSession& session) {
  logCheck(session.id, CheckKind::exitDNS, false, tr("ретранслятор не отвечает на 127.0.0.1:53"),
           tr("перезапуск ретранслятора"));
  host_.stopDNSRelay();
  if (!exitDNSRunning_) {
    // start() returns an error text on failure and nothing on success, so a relay that cannot
    // start goes to direct DNS without waiting for the verification.
    if (std::optional<std::string> error = environment_.dns->start()) {
      fallBackToDirectExitDNS(session, error);
      return;
    }
    exitDNSRunning_ = true;
  }
  environment_.dns->setUpstream(
      DNSUpstream{session.profile.dnsServerAddresses(), session.utun().value_or(""), 53});
  host_.updateDNSForwarder();
  host_.reopenSharedDNS();
  // finishExitDNSProbe has just cleared the flag. Without setting it again, a probe begun during
  // the one-second wait could find the relay still silent and restart it a second time.
  session.dnsCheckInFlight = true;
  std::weak_ptr<ExitSessionChecks> weak = weak_from_this();
  GenerationTicket ticket = session.generation.ticket();
  queue_->postDelayed(Seconds(kVerifyDelaySeconds), [weak, ticket] {
    auto alive = weak.lock();
    if (!alive || !alive->exitLookup_) return;
    ExitSession* exit = alive->exitLookup_();
    if (exit && ticket.isFor(exit->generation)) alive->verifyRestartedDNSRelay(*exit, ticket);
  });
}

void ExitSessionChecks::verifyRestartedDNSRelay(ExitSession& session,
                                                const GenerationTicket& ticket) {
  session.dnsCheckInFlight = false;
  if (isStale(session, ticket)) return;
  if (environment_.dns->selfTest(kSelfTestSeconds)) {
    logCheck(session.id, CheckKind::exitDNS, true, tr("ретранслятор и DNS выхода отвечают"),
             tr("ничего"));
  } else {
    fallBackToDirectExitDNS(session, std::nullopt);
  }
}

void ExitSessionChecks::fallBackToDirectExitDNS(ExitSession& session,
                                                const std::optional<std::string>& error) {
  // Leaving relay mode makes isStale true, so later probe results are dropped and cause no further
  // restart. For the same reason judgeExitUpstreamDNS cannot clear the warning set below while the
  // mode stays direct.
  session.dnsMode = ExitDNSMode::direct;
  host_.stopDNSRelay();
  session.upstreamDNSFailures = 0;
  session.dnsWarning =
      tr("Ретранслятор DNS перестал отвечать, DNS возвращён на %@ напрямую. Он вернётся при "
         "следующем подключении выхода.",
         session.dnsServersText());
  if (error) {
    logs_->appendConnection(
        session.id, tr("Пелорин: DNS-ретранслятор не запустился: %@, DNS служб прямой", *error));
  }
  host_.applyExitSystemSettings(session);
  changes_.requestDNS();
  logCheck(session.id, CheckKind::exitDNS, false, tr("ретранслятор не отвечает на 127.0.0.1:53"),
           tr("прямой DNS выхода"));
  changes_.requestPublish();
}

}  // namespace pelorin
