/*
 * Finds and counts sessions in one engine snapshot, and carries the snapshot through JSON and into
 * a hash. toJSON and fromJSON have to agree on keys: what the first writes every time the second
 * requires, and what it writes only when set is optional on reading. A new field therefore needs a
 * place in both, and in hashInto.
 */
#include "core/protocol/engine_snapshot.h"

#include <algorithm>

#include "core/json/json_writer.h"

namespace pelorin {

// Returns null when no session has the id. The pointer leads into `sessions`, so it holds only
// while this snapshot lives and that vector is unchanged.
const SessionSnapshot* EngineSnapshot::session(const UUID& id) const {
  auto found = std::find_if(sessions.begin(), sessions.end(),
                            [&](const SessionSnapshot& each) { return each.id == id; });
  return found == sessions.end() ? nullptr : &*found;
}

std::int64_t EngineSnapshot::connectedCount() const {
  return std::count_if(sessions.begin(), sessions.end(), [](const SessionSnapshot& each) {
    return each.status == ConnectionStatus::connected;
  });
}

JSONValue EngineSnapshot::toJSON(JSONDates dates) const {
  JSONValue object{
      {"generatedAt", encodeJSON(generatedAt, dates)},
      {"helperVersion", helperVersion},
      {"sessions", encodeJSON(sessions, dates)},
      {"directDomains", encodeJSON(directDomains, dates)},
      {"foreignFullTunnel", encodeJSON(foreignFullTunnel, dates)},
      {"missingSecrets", encodeJSON(missingSecrets, dates)},
      {"configurationDigest", configurationDigest},
      {"staleProfiles", encodeJSON(staleProfiles, dates)},
  };
  setIfPresent(object, "physical", physical, dates);
  setIfPresent(object, "proxyWarning", proxyWarning, dates);
  // An empty log writes no key, and fromJSON then leaves the map empty.
  if (!checkLog.empty()) object["checkLog"] = encodeJSON(checkLog, dates);
  if (otherUser) object["otherUser"] = *otherUser == OtherUserUse::idle ? "idle" : "active";
  return object;
}

EngineSnapshot EngineSnapshot::fromJSON(const JSONReader& reader) {
  EngineSnapshot snapshot;
  snapshot.generatedAt = reader.require<TimePoint>("generatedAt");
  snapshot.helperVersion = reader.require<std::string>("helperVersion");
  snapshot.sessions = reader.require<std::vector<SessionSnapshot>>("sessions");
  snapshot.directDomains = reader.require<std::vector<DomainStatus>>("directDomains");
  snapshot.physical = reader.optional<PhysicalNetwork>("physical");
  snapshot.foreignFullTunnel = reader.require<std::vector<std::string>>("foreignFullTunnel");
  snapshot.proxyWarning = reader.optional<std::string>("proxyWarning");
  snapshot.missingSecrets = reader.require<std::vector<UUID>>("missingSecrets");
  snapshot.configurationDigest = reader.require<std::string>("configurationDigest");
  snapshot.staleProfiles = reader.require<std::vector<UUID>>("staleProfiles");
  // Without the key, `checkLog` keeps its initial value.
  if (std::optional<JSONReader> log = reader.member("checkLog"))
    snapshot.checkLog = log->mapByText<CheckLogState>();
  // A value this client does not know reads as in use: it sends nothing.
  if (std::optional<std::string> other = reader.optional<std::string>("otherUser"))
    snapshot.otherUser = *other == "idle" ? OtherUserUse::idle : OtherUserUse::active;
  return snapshot;
}

void EngineSnapshot::hashInto(Hasher& hasher) const {
  // The time of creation is hashed too, so equal states taken at different moments feed the hasher
  // different values.
  hasher.add(generatedAt)
      .add(helperVersion)
      .add(sessions)
      .add(directDomains)
      .add(physical)
      .add(foreignFullTunnel);
  hasher.add(proxyWarning).add(missingSecrets).add(configurationDigest).add(staleProfiles);
  hasher.add(checkLog);
  // -1 marks an absent value, which stays distinct as long as no OtherUserUse enumerator equals
  // -1.
  hasher.add(otherUser ? static_cast<std::int64_t>(*otherUser) : std::int64_t{-1});
}

}  // namespace pelorin
