#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/locked_box.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/direct/direct_answers.h"
#include "core/engine/direct/direct_domains_host.h"
#include "core/engine/domain_resolution.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/system_changes.h"
#include "core/log/log_center.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/platform/dns_forwarding.h"
#include "core/protocol/domain_status.h"
#include "core/text/app_language.h"

namespace pelorin {

// The names the engine routes by their addresses: the direct-to-internet
// domains of the configuration's direct list (asked through the physical
// network's DNS while an exit runs, and learned from the answers the exit's
// DNS relay gives for them, with the names below them), and the internal
// sessions' domains (asked through each session's own DNS server).
//
// Threading. Owned by the engine and called on its queue, except where an
// entry says otherwise. The resolutions, the learned subdomains and the
// look-up flags are queue-confined. Two lock boxes cross threads: the fast
// path (written on the queue, read on the relay's thread) and the answers
// waiting for the queue (appended on the relay's thread, taken on the
// queue); each access holds its box's lock only for the read, write or
// take itself. Look-ups run on the queue's worker pool and hand their
// results back to the queue holding the engine weakly (`lifetime`).
class DirectDomains {
 public:
  // Reads the engine's shared `state` and asks the engine's `changes` for
  // routes and publish; both outlive it.
  DirectDomains(DirectDomainsHost& host, const EngineState& state, SystemChanges& changes,
                EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                std::shared_ptr<WorkQueue> queue);

  DirectDomains(const DirectDomains&) = delete;
  DirectDomains& operator=(const DirectDomains&) = delete;

  // --- What the configuration lists (direct_domains.cpp) ---
  // The direct list's valid domains, lower-cased, in list order.
  std::vector<std::string> validDirectDomains() const;
  // The same as names, each once.
  std::vector<DomainName> zones() const;
  // The networks of the internal profiles, kept out of the exit's routes.
  std::vector<IPv4Network> internalNetworksForExit() const;
  // The physical network's DNS servers for the direct look-ups: neither
  // 0.0.0.0 nor loopback, each once, in the network's order.
  std::vector<IPv4Address> directLookupServers() const;

  // --- What is known of them ---
  // Each direct domain's resolution, and the names learned below them.
  const std::map<DomainName, DomainResolution>& resolutions() const { return directDomains_; }
  const std::map<DomainName, DirectSubdomain>& subdomains() const { return directSubdomains_; }
  // Whether the domain's last look-up failed with a reason to show.
  bool isFailing(const DomainName& domain) const;
  // The addresses of the direct domains (list order), then of the learned
  // subdomains (name order), each once.
  std::vector<IPv4Address> directResolvedAddresses() const;
  // The effective direct-to-internet networks: the direct list's networks
  // and the addresses of the direct domains, sorted, once each.
  std::vector<IPv4Network> directNetworks() const;
  // One status per valid direct domain, in list order, with the addresses
  // of its learned subdomains.
  std::vector<DomainStatus> directDomainStatuses() const;
  // The status of one of a session's domains from its resolutions.
  static DomainStatus sessionDomainStatus(const DomainName& domain, const InternalSession& session);

  // --- Look-ups (domain_addresses.cpp) ---
  // Looks up the direct domains that are due (all when forced) on the
  // worker pool; nothing without an exit. While a pass runs it only marks
  // another to follow, which keeps the strongest ask.
  void resolveInParallel(bool force);
  // Whether a pass of direct look-ups is running.
  bool lookupInFlight() const { return directLookupInFlight_; }
  // Whether a pass changed the direct addresses since the flag was last
  // taken; `takeLookupChanged` clears it (the exit's checks read it).
  bool lookupChanged() const { return directLookupChanged_; }
  bool takeLookupChanged() { return std::exchange(directLookupChanged_, false); }
  // Asks the session's due domains (all when forced) through its own DNS
  // server from its tunnel and records the answers before returning; nothing
  // unless its routes are active and it has a tunnel and a DNS server.
  void refreshDomainAddresses(InternalSession& session, bool force);
  // The address of a server name through the physical network's DNS, or
  // why not (no text when the name is empty). An IPv4 text stands for itself.
  std::pair<std::optional<IPv4Address>, std::optional<std::string>> resolveViaPhysicalDNS(
      const std::string& name);

  // --- Answers of the relay (direct_answers.cpp) ---
  // On the relay's thread: routes the answer's fresh addresses past the exit
  // at once and hands the answer to the queue. Touches only the two boxes.
  void acceptDirectAnswer(const DNSDirectAnswer& answer);
  // On the queue: records the answers the relay handed over, routes their
  // new addresses and takes back the fast routes the plan does not want.
  void handleDirectAnswer();
  // The answers waiting for the queue. Any thread.
  std::vector<PendingDirectAnswer> pendingAnswers() const { return pendingDirect_.get(); }
  // The destinations of the installed /32 routes.
  std::set<IPv4Address> routedHostAddresses() const;
  // The relay's fast path routes the answers of the exit `exitID` through
  // the physical network from now on; closed, it routes nothing.
  void openFastPath(const UUID& exitID, const PhysicalNetwork& physical);
  void closeFastPath();
  // After a route pass: the fast path learns which addresses are routed.
  void routesChanged();

  // --- Changes from outside (direct_domains.cpp) ---
  // The exit stopped: every resolution and learned name is forgotten, a
  // pass in flight no longer counts and none follows.
  void forget();
  // Every resolution and learned name is forgotten (all is replaced).
  void dropResolutions();
  // Drops the resolutions of direct domains no longer listed and resolves
  // again while the exit is on; only when the direct list changed from `old`.
  void directListChanged(const PelorinConfiguration& old);
  // The look-ups' failure texts, made in `from`, remade in `to`.
  void rewordTexts(AppLanguage from, AppLanguage to);

 private:
  friend struct DirectDomainsTestAccess;

  void finishDirectLookup(std::int64_t epoch,
                          std::vector<std::pair<std::string, DNSLookup>> results);
  // Drops the learned subdomains' expired addresses, and the subdomains
  // left without any or whose zone is no longer listed.
  void pruneDirectSubdomains(TimePoint now);

  DirectDomainsHost& host_;
  const EngineState& state_;
  SystemChanges& changes_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::shared_ptr<WorkQueue> queue_;

  // Queue-confined.
  std::map<DomainName, DomainResolution> directDomains_;
  std::map<DomainName, DirectSubdomain> directSubdomains_;
  std::int64_t directLookupEpoch_ = 0;
  bool directLookupInFlight_ = false;
  std::optional<bool> directLookupPending_;
  bool directLookupChanged_ = false;

  // Shared with the relay's thread: what its fast path may route.
  LockedBox<std::optional<DirectFastPath>> directFastPath_;
  // Shared with the relay's thread: the answers it handed over.
  LockedBox<std::vector<PendingDirectAnswer>> pendingDirect_;
};

}  // namespace pelorin
