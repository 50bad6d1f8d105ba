#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/dns_entry.h"
#include "core/platform/split_dns_texts.h"
#include "platform-linux/resolved/dns_state_store.h"
#include "platform-linux/resolved/resolved_client.h"

namespace pelorin {

// Per-domain DNS through systemd-resolved's routing domains ("~domain").
// A profile's domains go to its tunnel link, which it owns: the link gets
// the profile's servers, the routing domains of all its recorded domains
// and no default-route flag. A direct-list domain goes to a link that is
// not ours (shared): only its routing domain is added to the link's own
// list, read afresh before every write so that no change made by someone
// else since is undone. A shared link keeps the default route it had: a
// flag resolved derived (nobody set one, and a routing-only domain would
// turn it off) is written on first, to the value it had, and stays so once
// the domain is gone (resolved has no way back to deriving it but revert,
// which would drop what the link's configuration gave it too); what
// resolved made of the writes is read back, and a link that lost its
// default route all the same gets its list back without the domain. Every
// change is recorded in the DNS state file
// first; an entry without a link waits in memory (parked). The
// per-domain part of `ResolvedDNSManager`, which sets entries through it.
class ResolvedSplitDNS final {
 public:
  using Log = std::function<void(const std::string&)>;

  ResolvedSplitDNS(std::shared_ptr<ResolvedClient> client, std::shared_ptr<DNSStateStore> store,
                   std::shared_ptr<DNSStackProbe> stack, Log log);

  void prepare();
  void holdReadingsForPass(bool held);
  void readAhead();
  void readForPass();
  void useReadingForPass();
  void holdCacheFlushes(bool held);
  SplitDNSState state(const DomainName& domain);
  std::optional<std::string> apply(const SplitDNSEntry& entry);
  void remove(const DomainName& domain);
  std::vector<DomainName> entries();
  std::string location(const DomainName& domain);
  bool isApplied(const SplitDNSEntry& entry, const SplitDNSState& state);
  std::optional<std::string> unavailableReason();
  SplitDNSTexts texts();

 private:
  std::optional<std::string> applyOwned(const SplitDNSEntry& entry, const std::string& link);
  std::optional<std::string> applyShared(const SplitDNSEntry& entry, const std::string& link);
  // Undoes what the domain's record put into systemd-resolved and drops the
  // record; a failure is logged and keeps the record for a later try.
  void removeRecord(const std::string& domain);
  static bool routingDomainPresent(const DNSState::Split& entry,
                                   const std::map<std::string, std::vector<std::string>>& domains);

  std::shared_ptr<ResolvedClient> client_;
  std::shared_ptr<DNSStateStore> store_;
  std::shared_ptr<DNSStackProbe> stack_;
  Log log_;
  std::mutex lock_;
  std::map<DomainName, SplitDNSEntry> parked_;
};

}  // namespace pelorin
