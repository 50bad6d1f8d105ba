// The per-domain DNS pass: the plan's entries set through the DNS back
// end, its report told in the owners' logs and warnings.

#include "core/engine/dns/dns_pass.h"

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/text/l10n.h"

namespace pelorin {

DNSPlanInput DNSPass::planInput(const std::vector<InternalSession*>& sessions,
                                const ExitSession* exit,
                                const std::vector<std::string>& directDomains,
                                std::vector<IPv4Address> directServers,
                                const std::optional<PhysicalNetwork>& physical) {
  DNSPlanInput input;
  for (const InternalSession* session : sessions)
    input.sessions.push_back({session->id, session->profile.validDomains(), session->resolverDNS,
                              session->tunnelInterface(), session->routesActive()});
  if (exit)
    input.exit = DNSExitInput{!connection_status::isFailure(exit->status()), exit->systemApplied,
                              exit->dnsMode, exit->profile.dnsServerAddresses(), exit->utun()};
  for (const std::string& name : directDomains)
    if (std::optional<DomainName> domain = DomainName::parse(name))
      input.direct.domains.push_back(*domain);
  input.direct.servers = std::move(directServers);
  if (physical) input.direct.link = physical->interface;
  return input;
}

DNSPass::Report DNSPass::apply(const DNSPlan& plan, std::map<UUID, InternalSession>& sessions,
                               const std::optional<UUID>& exitID, Instant now) {
  Report report;
  DNSManaging& backEnd = *backEnd_;
  const std::vector<SplitDNSEntry>& wanted = plan.entries;
  // Entries nobody wants any more go at once while the back end serves.
  // While it cannot, they are still tried, at most once every 300 s: a back
  // end that comes back is cleaned up, and one that stays away costs no
  // failure line per pass.
  DNSSetOptions options = DNSSetOptions::entriesOnly();
  options.formerEntries = writtenResolvers_;
  options.removeWhileUnavailable =
      !splitDNSRemovalAt_ || Seconds(now - *splitDNSRemovalAt_).count() >= kRemovalRetrySeconds;
  const DNSReport done = backEnd.set(plan, options);
  const std::optional<std::string>& reason = done.unavailableReason;
  // The connection log of an entry's owner: its profile, or the exit for
  // the direct list.
  auto ownerLog = [&](const SplitDNSEntry& entry, const std::string& line) {
    if (const std::optional<UUID>& id = entry.owner.profileID()) {
      logs_->appendConnection(*id, line);
    } else if (exitID) {
      logs_->appendConnection(*exitID, line);
    }
  };

  // The back end's reason it cannot serve, shown with the sessions that
  // want an entry.
  if (reason != splitDNSWarning_) {
    if (splitDNSWarning_) {
      for (auto& [id, session] : sessions) std::erase(session.warnings, *splitDNSWarning_);
    }
    splitDNSWarning_ = reason;
  }
  if (reason) {
    std::set<UUID> owners;
    for (const SplitDNSEntry& entry : wanted)
      if (entry.owner.profileID()) owners.insert(*entry.owner.profileID());
    for (auto& [id, session] : sessions) {
      const bool holds = std::find(session.warnings.begin(), session.warnings.end(), *reason) !=
                         session.warnings.end();
      if (owners.contains(id) && !holds) {
        session.warnings.push_back(*reason);
        logs_->appendConnection(id, tr("Пелорин: %@", *reason));
      } else if (!owners.contains(id) && holds) {
        std::erase(session.warnings, *reason);
      }
    }
  }

  std::optional<SplitDNSTexts> texts;
  for (const DNSEntryResult& result : done.entries) {
    const SplitDNSEntry& entry = result.entry;
    switch (result.kind) {
      case DNSEntryResult::Kind::asWanted:
        writtenResolvers_.insert(entry.domain);
        splitDNSFailures_.erase(entry.domain);
        break;
      case DNSEntryResult::Kind::foreign:
        report.foreignLocations.push_back(result.location);
        break;
      case DNSEntryResult::Kind::failed: {
        const std::string error = result.error.value_or(std::string());
        if (splitDNSFailures_[entry.domain] != error)
          ownerLog(entry, tr("Пелорин: %@ не записан: %@", result.location, error));
        splitDNSFailures_[entry.domain] = error;
        break;
      }
      case DNSEntryResult::Kind::written:
      case DNSEntryResult::Kind::rewritten: {
        const bool again = writtenResolvers_.contains(entry.domain) ||
                           result.kind == DNSEntryResult::Kind::rewritten;
        writtenResolvers_.insert(entry.domain);
        splitDNSFailures_.erase(entry.domain);
        if (again) report.rewritten.push_back(entry);
        if (!texts) texts = backEnd.texts();
        ownerLog(entry, texts->appliedReport(entry.domain.value(),
                                             joinText(entry.nameservers, ", ", [](IPv4Address a) {
                                               return a.description();
                                             })));
        break;
      }
    }
  }
  if (!reason || options.removeWhileUnavailable) {
    splitDNSRemovalAt_ = now;
    for (const DomainName& domain : done.removed) {
      writtenResolvers_.erase(domain);
      splitDNSFailures_.erase(domain);
    }
  }
  // An entry still to take away keeps the watchdog running (timersWanted),
  // also with nothing on, so that its next try comes.
  removalPending_ = !done.left.empty();
  return report;
}

void DNSPass::removeAll() {
  backEnd_->set({}, DNSSetOptions::clearingEntries());
  writtenResolvers_.clear();
}

}  // namespace pelorin
