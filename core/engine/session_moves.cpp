#include "core/engine/session_moves.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace pelorin {

namespace {

constexpr std::size_t kPhases = enumCount<SessionPhase>;
using Row = std::array<bool, kPhases>;
using Table = std::array<Row, kPhases>;

constexpr std::size_t index(SessionPhase phase) {
  return static_cast<std::size_t>(phase);
}

// Columns in the order of SessionPhase. A start takes a run left from
// before (starting or running) back to idle first and a pause halts the
// session first, so no run moves to a start, the secrets or a pause, and a
// pause follows only idle; only a start whose tunnel comes up runs. A run
// stays in its phase when what it shows changes (a start or a run that
// restarts reconnects, a tunnel confirmed is connected); a pause shows
// nothing else, so it never stays.
//                                idle   start  run    retry  secrets paused
constexpr Table kInternalMoves{{
    /* idle           */ Row{true, true, false, true, true, true},
    /* starting       */ Row{true, true, true, true, false, false},
    /* running        */ Row{true, false, true, true, false, false},
    /* waitingRetry   */ Row{true, true, false, true, true, false},
    /* waitingSecrets */ Row{true, true, false, true, true, false},
    /* paused         */ Row{true, true, false, true, true, false},
}};

// The exit never pauses, so nothing moves into or out of paused.
//                                idle   start  run    retry  secrets paused
constexpr Table kExitMoves{{
    /* idle           */ Row{true, true, false, true, true, false},
    /* starting       */ Row{true, true, true, true, false, false},
    /* running        */ Row{true, false, true, true, false, false},
    /* waitingRetry   */ Row{true, true, false, true, true, false},
    /* waitingSecrets */ Row{true, true, false, true, true, false},
    /* paused         */ Row{false, false, false, false, false, false},
}};

}  // namespace

bool SessionMoves::internalAllows(SessionPhase from, SessionPhase to) {
  return kInternalMoves.at(index(from)).at(index(to));
}

bool SessionMoves::exitAllows(SessionPhase from, SessionPhase to) {
  return kExitMoves.at(index(from)).at(index(to));
}

void SessionMoves::check(bool allowed, std::string_view kind, SessionPhase from, SessionPhase to) {
  if (allowed) return;
#ifndef NDEBUG
  const std::string_view fromName = nameOf(from);
  const std::string_view toName = nameOf(to);
  std::fprintf(stderr, "%.*s%.*s%.*s to %.*s\n", static_cast<int>(kind.size()), kind.data(),
               static_cast<int>(refusal.size()), refusal.data(), static_cast<int>(fromName.size()),
               fromName.data(), static_cast<int>(toName.size()), toName.data());
  std::abort();
#else
  (void)kind;
  (void)from;
  (void)to;
#endif
}

}  // namespace pelorin
