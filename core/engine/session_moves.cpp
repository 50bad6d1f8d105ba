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

// Columns in the order of SessionPhase:
//                                idle   start  run    retry  secrets paused
constexpr Table kInternalMoves{{
    /* idle           */ Row{true, true, false, true, true, true},
    /* starting       */ Row{true, true, true, true, true, true},
    /* running        */ Row{true, true, true, true, true, true},
    /* waitingRetry   */ Row{true, true, false, true, true, true},
    /* waitingSecrets */ Row{true, true, false, true, true, true},
    /* paused         */ Row{true, true, false, true, true, true},
}};

//                                idle   start  run    retry  secrets paused
constexpr Table kExitMoves{{
    /* idle           */ Row{true, true, false, true, true, false},
    /* starting       */ Row{true, true, true, true, true, false},
    /* running        */ Row{true, true, true, true, true, false},
    /* waitingRetry   */ Row{true, true, false, true, true, false},
    /* waitingSecrets */ Row{true, true, false, true, true, false},
    /* paused         */ Row{true, true, false, true, true, false},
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
  std::fprintf(stderr, "%.*s session: no move from %.*s to %.*s\n", static_cast<int>(kind.size()),
               kind.data(), static_cast<int>(fromName.size()), fromName.data(),
               static_cast<int>(toName.size()), toName.data());
  std::abort();
#else
  (void)kind;
  (void)from;
  (void)to;
#endif
}

}  // namespace pelorin
