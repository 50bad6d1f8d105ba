#pragma once

// What the phase files of InternalSessions share: the delays that more than
// one phase reads and the two route choices their applies pass. Private to
// core/engine/internal/.

#include <algorithm>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/engine/internal/internal_session_host.h"
#include "core/engine/internal/internal_sessions.h"

namespace pelorin::internal_phases {

// A gateway that closes a session this soon after it connected has most
// likely let another device in on the same login.
inline constexpr double kQuickCloseSeconds = 60;
// The least retry delay after such an early close.
inline constexpr double kEarlyCloseMinimum = 8;

// Routes applied with the profile's own verified.
inline SystemChanges::VerifyChoice belongingTo(const UUID& id) {
  return [id](const RoutePurpose& purpose) { return purposeBelongsTo(purpose, id); };
}

inline double secondsSince(TimePoint earlier, TimePoint later) {
  return std::max(0.0, (later - earlier).count());
}

}  // namespace pelorin::internal_phases
