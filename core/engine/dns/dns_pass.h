#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/internal/internal_session.h"
#include "core/log/log_center.h"
#include "core/net/domain_name.h"
#include "core/platform/dns_managing.h"
#include "core/platform/physical_network.h"
#include "core/routing/dns_planner.h"

namespace pelorin {

// The engine's per-domain DNS pass: brings the DNS back end's entries in
// line with the plan's and remembers what it wrote, what failed and
// what is still to take away. One object per engine, on the engine's queue
// only; it writes the back end's warning into the internal sessions that
// want an entry, and its log lines into the connection logs of the
// entries' owners.
class DNSPass {
 public:
  // The entries written again and the resolver locations something else
  // holds (the watchdog's checks read them).
  struct Report {
    std::vector<SplitDNSEntry> rewritten;
    std::vector<std::string> foreignLocations;
  };

  DNSPass(std::shared_ptr<DNSManaging> backEnd, std::shared_ptr<LogCenter> logs)
      : backEnd_(std::move(backEnd)), logs_(std::move(logs)) {}
  DNSPass(const DNSPass&) = delete;
  DNSPass& operator=(const DNSPass&) = delete;

  // What the plan is made of: the enabled internal sessions in
  // configuration order, the exit while it is enabled (none otherwise), and
  // the valid direct domains with the physical network's usable servers.
  static DNSPlanInput planInput(const std::vector<InternalSession*>& sessions,
                                const ExitSession* exit,
                                const std::vector<std::string>& directDomains,
                                std::vector<IPv4Address> directServers,
                                const std::optional<PhysicalNetwork>& physical);

  // One pass. The back end's reason it cannot serve is shown in the
  // sessions whose entries it keeps from being written; a wanted entry is
  // written unless the back end already shows it or holds a foreign entry
  // for its domain; entries nobody wants go, at once while the back end
  // serves and at most once every 300 s (on the queue's clock, `now`)
  // while it cannot. The direct list's lines go to the log of `exitID`.
  Report apply(const DNSPlan& plan, std::map<UUID, InternalSession>& sessions,
               const std::optional<UUID>& exitID, Instant now);
  // Takes away every entry the back end lists and forgets the written ones.
  void removeAll();

  // Set while entries nobody wants are left because the back end could not
  // take them away: the watchdog keeps running until they are gone.
  bool removalPending() const { return removalPending_; }
  // The domains whose entries this pass wrote.
  const std::set<DomainName>& writtenResolvers() const { return writtenResolvers_; }
  // The back end's reason it cannot serve, as last shown.
  const std::optional<std::string>& warning() const { return splitDNSWarning_; }

  static constexpr double kRemovalRetrySeconds = 300;

 private:
  std::shared_ptr<DNSManaging> backEnd_;
  std::shared_ptr<LogCenter> logs_;
  std::set<DomainName> writtenResolvers_;
  std::optional<std::string> splitDNSWarning_;
  // The last error of each domain whose entry could not be written, logged
  // once until it changes.
  std::map<DomainName, std::string> splitDNSFailures_;
  // When the pass last removed the entries nobody wants.
  std::optional<Instant> splitDNSRemovalAt_;
  bool removalPending_ = false;
};

}  // namespace pelorin
