// After the exit: its DNS restore tried again while something of it stays
// in force, and the local relay's slow and failed queries told in the
// exit's logs.

#include <cmath>

#include "core/base/text_joining.h"
#include "core/dns/dns_query_type_name.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Retries the removal of leftover exit network settings and reports the relay's slow and failed
// queries, both meant to be called repeatedly. Each job keeps its own time stamps, so frequent
// calls do the paced work at most once per window. The retry judges its success from the ledger
// and the DNS scope after the removal; the summary compares the relay's running totals with those
// remembered from the last one.
constexpr double kRestoreRetrySeconds = 30;
constexpr double kQueryLineSeconds = 10;
constexpr double kSummarySeconds = 300;

bool exitScopeApplied(DNSManaging& dns) {
  return dns.scopesExit() && dns.exitScopeApplied();
}

// Paced on the queue's monotonic clock: a stepped wall clock moves no window.
bool within(const std::optional<Instant>& since, Instant now, double seconds) {
  // With no earlier time the answer is false, so a first call is not held back; neither is one
  // exactly at the window's end.
  return since && Seconds(now - *since).count() < seconds;
}

// Seconds with one decimal and a decimal comma: 1.46 reads "1,5".
std::string commaSeconds(double seconds) {
  // Rounding to whole tenths before splitting lets a carry reach the seconds: 2.97 becomes 30
  // tenths and reads "3,0".
  const long tenths = std::lround(seconds * 10);
  return std::to_string(tenths / 10) + "," + std::to_string(std::labs(tenths % 10));
}

}  // namespace

bool ExitSessions::exitDNSRestoreDue() const {
  const Ledger& ledger = host_.ledger();
  if (!exitScopeApplied(*environment_.dnsManager) && ledger.dnsBackup.empty() &&
      ledger.ipv6Backup.empty())
    return false;
  // An exit that is still enabled needs these settings, so they are not leftovers yet.
  if (exit_ && state_.isEnabled(exit_->id)) return false;
  return !environment_.routes->protectionKept();
}

void ExitSessions::retryExitDNSRestore() {
  Ledger& ledger = host_.ledger();
  if (!exitDNSRestoreDue()) return;
  const Instant paced = queue_->now();
  if (within(exitDNSRestoreRetriedAt_, paced, kRestoreRetrySeconds)) return;
  // Stamped before the attempt, so a failed one also waits out the 30 seconds.
  exitDNSRestoreRetriedAt_ = paced;
  const TimePoint now = environment_.clock();
  const std::vector<std::string> lines = removeExitSharingNAT();
  host_.saveLedger();
  WatchdogRecord record;
  record.time = now;
  // Read after the removal: if ipv6Backup still holds something, the record is not ok and the
  // restore stays due.
  record.ok = ledger.dnsBackup.empty() && ledger.ipv6Backup.empty() &&
              !exitScopeApplied(*environment_.dnsManager);
  record.profileName = "—";
  record.check = tr("Настройки сети");
  record.result = joinText(lines, "; ");
  record.action = tr("повторный возврат DNS выхода");
  logs_->appendWatchdog(record);
}

void ExitSessions::logDNSSummary() {
  if (!exit_ || !exit_->dnsMode) return;
  const TimePoint now = environment_.clock();
  const Instant paced = queue_->now();
  DNSForwarding& dns = *environment_.dns;
  // Taken even when the 10-second window suppresses the line; at most the first event of a batch
  // is logged, the rest are not kept.
  const std::vector<DNSForwarderEvent> events = dns.takeEvents();
  if (!events.empty() && !within(dnsQueryLoggedAt_, paced, kQueryLineSeconds)) {
    dnsQueryLoggedAt_ = paced;
    const DNSForwarderEvent& event = events.front();
    const std::string type = dnsQueryTypeName(event.type);
    const std::string name = event.name.empty() ? std::string(".") : event.name;
    if (event.kind == DNSForwarderEvent::Kind::failed) {
      exitLog(exit_->id, tr("Пелорин: DNS: %@ %@ не ответил", type, name));
    } else {
      const std::string server =
          event.server ? " (" + event.server->description() + ")" : std::string();
      exitLog(exit_->id, tr("Пелорин: DNS: %@ %@ отвечал %@ с%@", type, name,
                            commaSeconds(event.seconds), server));
    }
  }
  const DNSForwarderStats stats = dns.stats();
  if (within(dnsSummaryAt_, paced, kSummarySeconds)) return;
  const std::int64_t slow = static_cast<std::int64_t>(stats.slow);
  const std::int64_t failures = static_cast<std::int64_t>(stats.failures);
  // With 9 slow queries remembered and 12 now, 3 are reported. If the total fell to 2, the
  // difference is -7, shown as 0 at most, and 2 becomes the new base.
  const std::int64_t newSlow = slow - dnsSummarySlow_;
  const std::int64_t newFailed = failures - dnsSummaryFailures_;
  dnsSummaryAt_ = paced;
  dnsSummarySlow_ = slow;
  dnsSummaryFailures_ = failures;
  if (newSlow <= 0 && newFailed <= 0) return;
  WatchdogRecord record;
  record.time = now;
  record.ok = false;
  record.profileID = exit_->id;
  record.profileName = state_.configuration.displayName(exit_->id).value_or("—");
  record.check = tr("Локальный DNS выхода");
  record.result = tr("медленных %@, отказов %@", std::max<std::int64_t>(newSlow, 0),
                     std::max<std::int64_t>(newFailed, 0));
  record.action = tr("ничего");
  logs_->appendWatchdog(record);
}

}  // namespace pelorin
