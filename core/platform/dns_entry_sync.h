#pragma once

#include <algorithm>
#include <set>
#include <vector>

#include "core/platform/dns_managing.h"

namespace pelorin {

// The per-domain half of `DNSManaging::set` for a back end that keeps its
// entries one by one. `Entries` answers, as its own members:
//   unavailableReason()      -> std::optional<std::string>
//   prepare()                   readies it before entries are written
//   state(domain)            -> SplitDNSState
//   isApplied(entry, state)  -> bool, changes nothing
//   apply(entry)             -> std::optional<std::string>, why it failed
//   remove(domain)
//   entries()                -> std::vector<DomainName>, the ones it wrote
//   location(domain)         -> std::string
// The calls come in this order: the reason; while it serves and something
// is wanted, `prepare` and then each wanted entry read, and written unless
// it stands as wanted or is foreign; the list; the removals; the list again.
template <typename Entries>
void setDNSEntries(Entries& backEnd, const std::vector<SplitDNSEntry>& wanted,
                   const DNSSetOptions& options, DNSReport& report) {
  if (options.clearing) {
    for (const DomainName& domain : backEnd.entries()) {
      backEnd.remove(domain);
      report.removed.push_back(domain);
    }
    return;
  }
  report.unavailableReason = backEnd.unavailableReason();
  const bool serves = !report.unavailableReason;
  if (!wanted.empty() && serves) {
    backEnd.prepare();
    for (const SplitDNSEntry& entry : wanted) {
      const SplitDNSState state = backEnd.state(entry.domain);
      if (backEnd.isApplied(entry, state)) {
        report.entries.push_back({entry, DNSEntryResult::Kind::asWanted, {}, std::nullopt});
        continue;
      }
      if (state.kind == SplitDNSState::Kind::foreign) {
        report.entries.push_back(
            {entry, DNSEntryResult::Kind::foreign, backEnd.location(entry.domain), std::nullopt});
        continue;
      }
      if (std::optional<std::string> error = backEnd.apply(entry)) {
        report.entries.push_back(
            {entry, DNSEntryResult::Kind::failed, backEnd.location(entry.domain), *error});
        continue;
      }
      report.entries.push_back({entry,
                                state.kind == SplitDNSState::Kind::ours
                                    ? DNSEntryResult::Kind::rewritten
                                    : DNSEntryResult::Kind::written,
                                {},
                                std::nullopt});
    }
  }
  std::set<DomainName> stale = options.formerEntries;
  for (const DomainName& domain : backEnd.entries()) stale.insert(domain);
  for (const SplitDNSEntry& entry : wanted) stale.erase(entry.domain);
  if (serves || options.removeWhileUnavailable) {
    for (const DomainName& domain : stale) {
      backEnd.remove(domain);
      report.removed.push_back(domain);
    }
    const std::vector<DomainName> left = backEnd.entries();
    std::erase_if(stale, [&](const DomainName& domain) {
      return std::find(left.begin(), left.end(), domain) == left.end();
    });
  }
  report.left.assign(stale.begin(), stale.end());
}

}  // namespace pelorin
