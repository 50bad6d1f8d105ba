/*
 * Puts split DNS and the exit scope behind one interface. `set` passes the plan's entries to the
 * split half and its exit scope to `setExitScope`, which restores, prepares or applies; the
 * remaining calls forward to one half or the other.
 */
#include "platform-linux/resolved/resolved_dns_manager.h"

#include "core/platform/dns_entry_sync.h"

namespace pelorin {

// Both pointers must be non-null, since the methods dereference them unchecked.
ResolvedDNSManager::ResolvedDNSManager(std::shared_ptr<ResolvedSplitDNS> split,
                                       std::shared_ptr<ResolvedExitDNS> exit)
    : split_(std::move(split)), exit_(std::move(exit)) {}

std::shared_ptr<ResolvedDNSManager> ResolvedDNSManager::make(
    std::shared_ptr<CommandRunning> commands, const LinuxTools& tools,
    std::shared_ptr<FileStoring> files, const std::string& stateFile,
    ResolvedExitDNS::PhysicalLinks physicalLinks, Log log, const std::string& resolvConf) {
  auto client = std::make_shared<ResolvedClient>(commands, tools, log);
  auto store = DNSStateStore::load(std::move(files), stateFile, log);
  auto stack = std::make_shared<DNSStackProbe>(
      commands, tools, [resolvConf] { return DNSStackProbe::readResolvConf(resolvConf); });
  auto split = std::make_shared<ResolvedSplitDNS>(client, store, stack, log);
  auto exit =
      std::make_shared<ResolvedExitDNS>(client, store, stack, std::move(physicalLinks), log);
  return std::make_shared<ResolvedDNSManager>(std::move(split), std::move(exit));
}

DNSReport ResolvedDNSManager::set(const DNSPlan& plan, const DNSSetOptions& options) {
  DNSReport report;
  if (options.entries) setDNSEntries(*split_, plan.entries, options, report);
  // With `exitScope` off the standing scope is left alone; with it on, a plan without a scope
  // takes the standing one down.
  if (options.exitScope) report.exit = setExitScope(plan.exitScope, options.checkExitScope);
  return report;
}

DNSExitResult ResolvedDNSManager::setExitScope(const std::optional<DNSExitScope>& scope,
                                               bool check) {
  DNSExitResult result;
  if (!scope) {
    // Read before `restore()`, which clears the applied state; asked afterwards, a real restore
    // would look like nothing had been recorded.
    const bool recorded = exit_->isApplied();
    result.lines = exit_->restore();
    if (recorded) result.kind = DNSExitResult::Kind::restored;
    return result;
  }
  // A scope without a link means the tunnel has no interface yet, so `verify` and `apply` have
  // nothing to work on.
  if (!scope->link) {
    result.kind = DNSExitResult::Kind::prepared;
    result.lines = exit_->prepare();
    return result;
  }
  result.kind = DNSExitResult::Kind::applied;
  if (check) {
    // An intact scope returns here with no lines. Otherwise the warning stays in the result and
    // `apply` repairs the scope: if tun0 lost `~.`, the report carries both the warning and the
    // lines of the rewrite.
    result.warning = exit_->verify(scope->servers, *scope->link);
    if (!result.warning) return result;
  }
  result.lines = exit_->apply(scope->servers, *scope->link);
  return result;
}

std::vector<DomainName> ResolvedDNSManager::entries() {
  return split_->entries();
}

std::string ResolvedDNSManager::location(const DomainName& domain) {
  return split_->location(domain);
}

// Speaks for the per-domain entries only; the exit scope has its own reason below.
std::optional<std::string> ResolvedDNSManager::unavailableReason() {
  return split_->unavailableReason();
}

SplitDNSTexts ResolvedDNSManager::texts() {
  return split_->texts();
}

std::optional<std::string> ResolvedDNSManager::exitScopeUnavailableReason() {
  return exit_->unavailableReason();
}

bool ResolvedDNSManager::exitScopeApplied() {
  return exit_->isApplied();
}

// This and the other pass and flush calls below reach the split half alone.
void ResolvedDNSManager::holdReadingsForPass(bool held) {
  split_->holdReadingsForPass(held);
}

void ResolvedDNSManager::readAhead() {
  split_->readAhead();
}

void ResolvedDNSManager::readForPass() {
  split_->readForPass();
}

void ResolvedDNSManager::useReadingForPass() {
  split_->useReadingForPass();
}

void ResolvedDNSManager::holdCacheFlushes(bool held) {
  split_->holdCacheFlushes(held);
}

}  // namespace pelorin
