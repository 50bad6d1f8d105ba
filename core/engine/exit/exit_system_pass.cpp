// The exit's local DNS relay and the computer's network settings that hold
// while the exit runs: started, asserted again, and undone, each change
// recorded in the ledger before it is made.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/routing/dns_planner.h"
#include "core/routing/exit_system_settings.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kRelaySelfTestSeconds = 2.0;
constexpr std::uint16_t kRelayDNSPort = 53;

// The DNS servers the computer is pointed at: the relay, or the exit's own
// (the scope the DNS plan holds for the exit).
std::vector<IPv4Address> chosenDNSServers(const ExitSession& exit) {
  // The answer depends on exit.dnsMode, so startDNSRelay has to settle the mode before the
  // settings ask for servers; settleExitTunnel calls them in that order.
  return DNSPlanner::exitServers(exit.dnsMode, exit.profile.dnsServerAddresses());
}

std::vector<std::string> dottedTexts(const std::vector<IPv4Address>& addresses) {
  std::vector<std::string> texts;
  for (IPv4Address address : addresses) texts.push_back(address.description());
  return texts;
}

}  // namespace

// Leaves exit.dnsMode as relay or direct on every path, and dnsWarning set only where the relay
// was wanted but failed. It may run again for the same session: before the tunnel has an
// interface, then once it has one.
void ExitSessions::startDNSRelay(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  const std::string marker = environment_.paths.supportDirectory + "/no-dns-proxy";
  // Only the file's presence counts, its content is not read. It is looked for on each call, and
  // being switched off this way is a choice, so no warning stays.
  if (environment_.files->exists(marker)) {
    exit.dnsMode = ExitDNSMode::direct;
    exit.dnsWarning.reset();
    exitLog(exit.id,
            tr("Пелорин: DNS-ретранслятор выключен файлом no-dns-proxy, DNS служб прямой"));
    return;
  }
  // Reads the interface at the moment of the call. With no tunnel yet it gives nullopt, and the
  // relay then has nowhere to forward ordinary names.
  auto upstream = [&]() -> std::optional<DNSUpstream> {
    if (!exit.utun()) return std::nullopt;
    return DNSUpstream{exit.profile.dnsServerAddresses(), *exit.utun(), kRelayDNSPort};
  };
  auto logUpstream = [&] {
    exitLog(exit.id, tr("Пелорин: DNS-ретранслятор на 127.0.0.1:%@, upstream %@ через %@",
                        std::to_string(environment_.dns->boundPort()), exit.dnsServersText(),
                        exit.utun().value_or(environment_.wireGuard->interfaceName())));
  };
  // The relay already passed its self-test for this exit, so a repeated call only hands over the
  // upstream, which may have a new interface. Without an interface nothing changes.
  if (exit.dnsMode == ExitDNSMode::relay && exitDNSRunning_) {
    if (exit.utun()) {
      environment_.dns->setUpstream(upstream());
      logUpstream();
    }
    return;
  }
  if (!exitDNSRunning_) {
    if (std::optional<std::string> error = environment_.dns->start()) {
      // exitDNSRunning_ stays false here, so the next call tries to start the relay again.
      exit.dnsMode = ExitDNSMode::direct;
      exit.dnsWarning =
          tr("Локальный DNS-ретранслятор не запустился: %@. DNS идёт напрямую к %@, возможны паузы "
             "при "
             "открытии сайтов.",
             *error, exit.dnsServersText());
      exitLog(exit.id, tr("Пелорин: DNS-ретранслятор не запустился: %@, DNS служб прямой", *error));
      return;
    }
    exitDNSRunning_ = true;
  }
  environment_.dns->setUpstream(upstream());
  // A start without an error is not enough. The system's DNS is about to be pointed at the relay,
  // and if it did not answer there, name lookups would fail; hence the test comes before the mode
  // becomes relay.
  if (environment_.dns->selfTest(kRelaySelfTestSeconds)) {
    exit.dnsMode = ExitDNSMode::relay;
    exit.dnsWarning.reset();
    exit.upstreamDNSFailures = 0;
    host_.updateDNSForwarder();
    // Forgetting the last list gets updateSharedDNS past its comparison: with {A} remembered and
    // {A} wanted it would return at once and not ask for a listener on A. The mode is set above
    // because that method wants nothing unless it is relay.
    sharedDNSAddresses_.clear();
    updateSharedDNS();
    if (exit.utun()) {
      logUpstream();
    } else {
      exitLog(exit.id, tr("Пелорин: DNS-ретранслятор на 127.0.0.1:%@ до подъёма выхода отвечает "
                          "только доменам «прямо в интернет»",
                          std::to_string(environment_.dns->boundPort())));
    }
    return;
  }
  exit.dnsMode = ExitDNSMode::direct;
  // Resets exitDNSRunning_, so a later call goes through start and self-test again instead of
  // taking the relay as running. It touches neither the mode nor the warning of the session.
  stopDNSRelay();
  exit.dnsWarning = tr(
      "Локальный DNS-ретранслятор не запустился: не ответил на 127.0.0.1. DNS идёт напрямую к %@, "
      "возможны паузы при открытии сайтов.",
      exit.dnsServersText());
  exitLog(exit.id,
          tr("Пелорин: DNS-ретранслятор не запустился: не ответил на 127.0.0.1, DNS служб прямой"));
}

// The remembered addresses and failures go together with the listeners; otherwise the next
// updateSharedDNS would compare against listeners that are closed.
void ExitSessions::stopDNSRelay() {
  sharedDNSAddresses_.clear();
  sharedDNSFailures_.clear();
  host_.clearDirectFastPath();
  environment_.dns->setDirectZones({});
  environment_.dns->closeSideListeners();
  exitDNSRunning_ = false;
}

// Brings the relay's side listeners in line with the shared networks. The wanted list stays empty
// when there is no enabled exit, when its DNS is direct or when the relay is not running, and a
// list that was not empty before is then withdrawn.
void ExitSessions::updateSharedDNS() {
  std::vector<IPv4Address> wanted;
  if (exit_ && state_.isEnabled(exit_->id) && exit_->dnsMode == ExitDNSMode::relay &&
      exitDNSRunning_)
    wanted = environment_.exitSharingNAT->sharedInterfaces();
  // The remembered list is the one asked for, failed addresses included. An address that failed is
  // therefore not tried again until the list changes or is cleared.
  if (wanted == sharedDNSAddresses_) return;
  std::map<IPv4Address, std::string> failed = environment_.dns->addSideListener(wanted);
  auto listening = [](const std::vector<IPv4Address>& addresses, auto isFailed) {
    std::vector<IPv4Address> result;
    for (IPv4Address address : addresses)
      if (!isFailed(address)) result.push_back(address);
    return result;
  };
  const std::vector<IPv4Address> now =
      listening(wanted, [&](IPv4Address a) { return failed.count(a) != 0; });
  // Uses the failures of the previous round, so it must come before they are replaced below.
  // Example: {A, B} was wanted and B failed, now {A, B, C} is wanted and B fails again: before is
  // {A}, now is {A, C}, and only C is logged as added.
  const std::vector<IPv4Address> before = listening(
      sharedDNSAddresses_, [&](IPv4Address a) { return sharedDNSFailures_.count(a) != 0; });
  if (exit_) {
    auto missingFrom = [](const std::vector<IPv4Address>& from,
                          const std::vector<IPv4Address>& in) {
      std::vector<std::string> texts;
      for (IPv4Address address : from)
        if (std::find(in.begin(), in.end(), address) == in.end())
          texts.push_back(address.description());
      return texts;
    };
    std::vector<std::string> added = missingFrom(now, before);
    std::vector<std::string> gone = missingFrom(before, now);
    if (!added.empty())
      exitLog(exit_->id,
              tr("Пелорин: DNS-ретранслятор отвечает и общим сетям: %@", joinText(added, ", ")));
    if (!gone.empty())
      exitLog(exit_->id,
              tr("Пелорин: DNS-ретранслятор больше не слушает %@", joinText(gone, ", ")));
    for (const auto& [address, error] : failed) {
      // A failure already known from the last round is not logged a second time.
      if (sharedDNSFailures_.count(address) == 0)
        exitLog(exit_->id, tr("Пелорин: DNS для общей сети на %@:53 не встал: %@",
                              address.description(), error));
    }
  }
  sharedDNSFailures_.clear();
  for (const auto& [address, error] : failed) sharedDNSFailures_.insert(address);
  sharedDNSAddresses_ = wanted;
}

// Order matters: the ledger gets its backups and is saved, then the system is changed, then
// systemApplied is set. An interruption in between still leaves on disk what is needed to undo the
// change.
void ExitSessions::applyExitSystemSettings(const std::shared_ptr<ExitSession>& session) {
  Ledger& ledger = host_.ledger();
  ExitSession& exit = *session;
  DNSManaging& dns = *environment_.dnsManager;
  const bool scoped = dns.scopesExit();
  // A back end that scopes the exit gets its servers through setExitScope instead; the null
  // pointer keeps the per-service DNS out of serviceMap and apply.
  ServiceDNSServers* serviceDNS = scoped ? nullptr : dns.serviceDNS();
  const std::vector<IPv4Address> servers = chosenDNSServers(exit);
  // The returned value is not used: the call is here for what it records in the ledger.
  ExitSystemSettings::serviceMap(*environment_.settings, serviceDNS, ledger, dottedTexts(servers));
  // The backups are on disk before anything changes.
  const bool backupsSaved = host_.saveLedger();
  // Copied after the save, so the comparison at the end sees only what the changes themselves
  // added to the ledger.
  const Ledger saved = ledger;
  std::vector<std::string> lines = environment_.settings->perform([&] {
    return ExitSystemSettings::apply(servers, *environment_.settings, serviceDNS, ledger,
                                     [this] { return host_.saveLedger(); });
  });
  if (scoped) {
    const DNSExitResult result = setExitScope(DNSExitScope{servers, exit.utun()}, false);
    lines.insert(lines.end(), result.lines.begin(), result.lines.end());
  }
  updateScopingWarning(session);
  // Makes restoreExitSystemSettings undo the settings even with empty backups, and lets
  // settleExitTunnel skip a second application while the DNS mode is the same and the back end
  // does not scope.
  exit.systemApplied = true;
  for (const std::string& line : lines) {
    exitRecord(exit.id, true, tr("Настройки сети"), line, tr("на время выхода"));
    exitLog(exit.id, tr("Пелорин: %@", line));
  }
  // The file already holds a ledger that nothing changed since.
  if (!backupsSaved || !(ledger == saved)) host_.saveLedger();
}

// Does not set systemApplied, so this half alone does not pass for the full settings. Its undoing
// hangs on ledger.ipv6Backup, which restoreExitSystemSettings checks.
void ExitSessions::switchExitIPv6Off(const std::shared_ptr<ExitSession>& session) {
  Ledger& ledger = host_.ledger();
  ExitSession& exit = *session;
  // No DNS here: only the IPv6 half of the settings, with the same backups.
  const Ledger saved = ledger;
  std::vector<std::string> lines = environment_.settings->perform([&] {
    return ExitSystemSettings::apply({}, *environment_.settings, nullptr, ledger,
                                     [this] { return host_.saveLedger(); });
  });
  for (const std::string& line : lines) {
    exitRecord(exit.id, true, tr("Настройки сети"), line, tr("на время выхода"));
    exitLog(exit.id, tr("Пелорин: %@", line));
  }
  if (!(ledger == saved)) host_.saveLedger();
}

void ExitSessions::reassertExitSystemSettings(const std::shared_ptr<ExitSession>& session) {
  Ledger& ledger = host_.ledger();
  ExitSession& exit = *session;
  // Taken before serviceMap, unlike in applyExitSystemSettings, so that a repeated pass that finds
  // nothing new writes no file.
  const Ledger copy = ledger;
  DNSManaging& dns = *environment_.dnsManager;
  const bool scoped = dns.scopesExit();
  ServiceDNSServers* serviceDNS = scoped ? nullptr : dns.serviceDNS();
  const std::vector<IPv4Address> servers = chosenDNSServers(exit);
  ExitSystemSettings::serviceMap(*environment_.settings, serviceDNS, ledger, dottedTexts(servers));
  // Newly recorded backups must reach the disk before apply changes anything.
  if (!(ledger == copy)) host_.saveLedger();
  std::vector<std::string> lines = environment_.settings->perform([&] {
    return ExitSystemSettings::apply(servers, *environment_.settings, serviceDNS, ledger,
                                     [this] { return host_.saveLedger(); });
  });
  updateScopingWarning(session);
  if (scoped) {
    // An applied scope is checked first and written again only where it is
    // not intact; one still waiting for its link is prepared again.
    const DNSExitResult result = setExitScope(DNSExitScope{servers, exit.utun()}, true);
    if (result.warning) lines.push_back(*result.warning);
    lines.insert(lines.end(), result.lines.begin(), result.lines.end());
  }
  for (const std::string& line : lines) {
    exitRecord(exit.id, true, tr("Настройки сети"), line, tr("возвращено на время выхода"));
    exitLog(exit.id, tr("Пелорин: %@", line));
  }
  if (!(ledger == copy)) host_.saveLedger();
}

void ExitSessions::restoreExitSystemSettings(const std::shared_ptr<ExitSession>& session) {
  Ledger& ledger = host_.ledger();
  ExitSession& exit = *session;
  DNSManaging& dns = *environment_.dnsManager;
  // The flag alone is not enough: backups in the ledger or an applied scope also mean there is
  // something to undo, even if this session did not apply it.
  const bool needed = exit.systemApplied || !ledger.dnsBackup.empty() ||
                      !ledger.ipv6Backup.empty() || (dns.scopesExit() && dns.exitScopeApplied());
  if (needed) {
    // Despite its name, this call also restores the service settings and removes the exit's DNS
    // scope.
    std::vector<std::string> lines = removeExitSharingNAT();
    exit.systemApplied = false;
    for (const std::string& line : lines) {
      exitRecord(exit.id, true, tr("Настройки сети"), line, tr("выход выключен"));
      exitLog(exit.id, tr("Пелорин: %@", line));
    }
    // Saved only after the restore, so the backups stay on disk until they have been used.
    host_.saveLedger();
  }
  // Read before stopDNSRelay clears the flag, so that the last log line appears only if the relay
  // ran.
  const bool relayRan = exitDNSRunning_;
  stopDNSRelay();
  // With no mode left, the next startDNSRelay cannot take its shortcut for a relay already in use.
  exit.dnsMode.reset();
  exit.dnsWarning.reset();
  if (exit.scopingWarning) {
    exit.warnings.erase(
        std::remove(exit.warnings.begin(), exit.warnings.end(), *exit.scopingWarning),
        exit.warnings.end());
    exit.scopingWarning.reset();
  }
  exit.dnsCheckInFlight = false;
  exit.upstreamDNSFailures = 0;
  if (relayRan) exitLog(exit.id, tr("Пелорин: DNS-ретранслятор остановлен"));
}

// Changes the ledger without saving it and returns the lines without logging them; both are left
// to the caller.
std::vector<std::string> ExitSessions::removeExitSharingNAT() {
  std::vector<std::string> lines = environment_.settings->perform([&] {
    return ExitSystemSettings::restore(*environment_.settings,
                                       environment_.dnsManager->serviceDNS(), host_.ledger());
  });
  if (environment_.dnsManager->scopesExit()) {
    const DNSExitResult restored = setExitScope(std::nullopt, false);
    lines.insert(lines.end(), restored.lines.begin(), restored.lines.end());
  }
  environment_.exitSharingNAT->disable();
  // The interface is remembered only after a successful enable, so no line reports the removal of
  // a translation that was not there.
  if (exitSharingNATInterface_) {
    lines.push_back(tr("NAT общей сети на %@ снят", *exitSharingNATInterface_));
    exitSharingNATInterface_.reset();
  }
  return lines;
}

// Keeps at most one scoping warning in step with the back end. When the reason goes from A to B, A
// is erased and B is added and logged; the same reason again does nothing; no reason only erases.
void ExitSessions::updateScopingWarning(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  DNSManaging& dns = *environment_.dnsManager;
  std::optional<std::string> reason =
      dns.scopesExit() ? dns.exitScopeUnavailableReason() : std::nullopt;
  if (exit.scopingWarning && exit.scopingWarning != reason) {
    exit.warnings.erase(
        std::remove(exit.warnings.begin(), exit.warnings.end(), *exit.scopingWarning),
        exit.warnings.end());
    exit.scopingWarning.reset();
  }
  if (reason && !exit.scopingWarning) {
    exit.warnings.push_back(*reason);
    exit.scopingWarning = reason;
    exitLog(exit.id, tr("Пелорин: %@", *reason));
  }
}

// The plan carries nothing but the exit's scope, and the option limits the call to that part. A
// scope of nullopt takes the present one away; check set to true asks for a look at the applied
// scope before it is written again.
DNSExitResult ExitSessions::setExitScope(std::optional<DNSExitScope> scope, bool check) {
  DNSPlan plan;
  plan.exitScope = std::move(scope);
  return environment_.dnsManager->set(plan, DNSSetOptions::exitScopeOnly(check)).exit;
}

}  // namespace pelorin
