/*
 * Turns the routed domains into proxy exceptions and keeps the ledger in step with what was
 * replaced. A pass drops repeated domains, skips work done recently, applies the list, then
 * records changes and new warnings. The remembered list and time decide whether the next pass
 * runs, and restoring the system clears both.
 */
#include "core/engine/proxy/proxy_bypass_pass.h"

#include <algorithm>
#include <utility>

#include "core/base/text_joining.h"
#include "core/log/watchdog_record.h"
#include "core/routing/proxy_bypass.h"
#include "core/text/l10n.h"

namespace pelorin {

ProxyBypassPass::ProxyBypassPass(ProxyBypassHost& host, EngineEnvironment environment,
                                 std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue)
    : host_(host),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)) {}

void ProxyBypassPass::apply(bool force) {
  std::vector<std::string> domains;
  for (std::string& domain : host_.routedDomains()) {
    // Keeps the first of each repeated domain and the host's order: a, b, a becomes a, b. Order
    // matters, as the entries are compared with the last list as a sequence.
    if (std::find(domains.begin(), domains.end(), domain) == domains.end())
      domains.push_back(std::move(domain));
  }
  const std::vector<std::string> entries = ProxyBypass::domainEntries(domains);
  const Instant now = queue_->now();
  // With equal entries a call 599 s after the last check returns here, and one at 600 s goes on.
  // Returning leaves the time alone, so frequent calls cannot put the recheck off.
  if (!force && entries == proxyEntries_ && lastProxyCheck_ &&
      Seconds(now - *lastProxyCheck_).count() < kProxyRecheckSeconds)
    return;
  Ledger& ledger = host_.ledger();
  // A copy by value, because the pass changes the ledger through the reference; the comparison at
  // the end needs the earlier state.
  const Ledger copy = ledger;
  // Without a proxy back end (Linux) the outcome is empty.
  ProxyBypass::Outcome outcome = ProxyBypass::apply(entries, *environment_.settings, ledger,
                                                    [this] { return host_.saveLedger(); });
  // Remembered even when the outcome carries a warning, so an unchanged list is tried again only
  // after the interval or when forced.
  lastProxyCheck_ = now;
  proxyEntries_ = entries;
  if (!outcome.log.empty()) {
    WatchdogRecord record;
    record.time = environment_.clock();
    record.ok = true;
    record.profileName = "—";
    record.check = tr("Прокси");
    record.result = joinText(outcome.log, "; ");
    record.action = tr("изменены исключения прокси");
    logs_->appendWatchdog(record);
  }
  // A warning that goes away is cleared without a record; one that stays the same is not logged
  // again.
  if (outcome.warning != proxyWarning_) {
    proxyWarning_ = outcome.warning;
    if (proxyWarning_) {
      WatchdogRecord record;
      record.time = environment_.clock();
      record.ok = false;
      record.profileName = "—";
      record.check = tr("Прокси");
      record.result = *proxyWarning_;
      record.action = tr("обход не добавлен");
      logs_->appendWatchdog(record);
    }
  }
  if (!(host_.ledger() == copy)) host_.saveLedger();
}

void ProxyBypassPass::restoreSystem() {
  ProxyBypass::apply({}, *environment_.settings, host_.ledger());
  proxyEntries_.clear();
  // Clearing the list is not enough: an empty new list would equal it. Without a time the next
  // pass cannot be skipped.
  lastProxyCheck_.reset();
}

void ProxyBypassPass::rewordTexts(AppLanguage from, AppLanguage to) {
  // Keeps the stored text comparable with the next outcome, so that the same warning in another
  // language is not logged as new.
  if (proxyWarning_) proxyWarning_ = L10n::reword(*proxyWarning_, from, to);
}

}  // namespace pelorin
