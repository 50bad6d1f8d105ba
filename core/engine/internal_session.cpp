/*
 * Drops a session's scheduled retry and merges the resolved addresses of its domains into one list
 * without repeats.
 */
#include "core/engine/internal_session.h"

#include <algorithm>
#include <set>

namespace pelorin {

InternalSession::InternalSession(InternalProfile profile)
    : id(profile.id), profile(std::move(profile)) {}

void InternalSession::cancelRetry() {
  if (retryWork) retryWork->cancel();
  retryWork.reset();
  retryAt.reset();
  pendingAction.reset();
}

// The set only tells whether an address is new; the vector keeps first-seen order. Domains
// resolving to A, B and then B, C give A, B, C.
std::vector<IPv4Address> InternalSession::resolvedDomainAddresses() const {
  std::vector<IPv4Address> result;
  std::set<IPv4Address> listed;
  for (const DomainName& domain : profile.validDomains()) {
    auto resolution = domains.find(domain);
    if (resolution == domains.end()) continue;
    // The entries are kept in address order already.
    for (const IPv4Address& address : resolution->second.addresses()) {
      if (listed.insert(address).second) result.push_back(address);
    }
  }
  return result;
}

}  // namespace pelorin
