#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/engine/direct/direct_domains.h"

namespace pelorin {

// Lets engine tests set the direct domains' queue-confined state that no
// public entry sets. Use it only from blocks on the engine's queue (or on a
// queue no thread runs); read through the public entries.
struct DirectDomainsTestAccess {
  static std::map<DomainName, DomainResolution>& resolutions(DirectDomains& direct) {
    return direct.directDomains_;
  }
  static std::map<DomainName, DirectSubdomain>& subdomains(DirectDomains& direct) {
    return direct.directSubdomains_;
  }
  static std::int64_t& lookupEpoch(DirectDomains& direct) { return direct.directLookupEpoch_; }
  static void addPending(DirectDomains& direct, PendingDirectAnswer answer) {
    direct.pendingDirect_.update(
        [&](std::vector<PendingDirectAnswer>& pending) { pending.push_back(std::move(answer)); });
  }
};

}  // namespace pelorin
