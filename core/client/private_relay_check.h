#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/protocol/engine_snapshot.h"

namespace pelorin::PrivateRelayCheck {

// A system-wide private relay can take DNS names away from a connected
// corporate connection: its names no longer resolve through the system
// while a public name still does.

// The system's name check: true when the name resolves, false when it does
// not, none when the system gives no answer (as on Linux, which has no such
// relay).
using Resolve = std::function<std::optional<bool>(const std::string& name)>;

// A public name of the platform's maker that resolves whenever the system's
// resolver works.
inline constexpr const char* kReferenceDomain = "apple.com";

// At most one check a minute.
inline constexpr double kIntervalSeconds = 60;

struct Candidate {
  UUID id;
  std::string domain;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// For every connected internal connection, the first of its domains that
// has addresses and no problem.
std::vector<Candidate> candidates(const EngineSnapshot& snapshot);

// The candidates whose domain does not resolve while the reference does.
// Runs the name checks, so it belongs off the main queue.
std::set<UUID> suspects(const std::vector<Candidate>& candidates, const Resolve& resolve);

}  // namespace pelorin::PrivateRelayCheck
