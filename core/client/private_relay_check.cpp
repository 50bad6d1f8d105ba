/*
 * Picks one probe domain per connected internal session, then looks those domains up through a
 * function the caller supplies and returns the ids of the sessions whose lookup did not succeed.
 */
#include "core/client/private_relay_check.h"

namespace pelorin::PrivateRelayCheck {

std::vector<Candidate> candidates(const EngineSnapshot& snapshot) {
  std::vector<Candidate> found;
  for (const SessionSnapshot& session : snapshot.sessions) {
    if (session.kind != ProfileKind::internal || session.status != ConnectionStatus::connected)
      continue;
    for (const DomainStatus& domain : session.domains) {
      if (domain.addresses.empty() || domain.problem) continue;
      found.push_back(Candidate{session.id, domain.name});
      break;
    }
  }
  return found;
}

std::set<UUID> suspects(const std::vector<Candidate>& candidates, const Resolve& resolve) {
  std::set<UUID> found;
  // The reference lookup comes last, so empty input costs no lookup and an empty function is not
  // called, which would throw.
  if (candidates.empty() || !resolve || resolve(kReferenceDomain) != true) return found;
  for (const Candidate& candidate : candidates) {
    if (resolve(candidate.domain) != true) found.insert(candidate.id);
  }
  return found;
}

}  // namespace pelorin::PrivateRelayCheck
