#pragma once

#include <string_view>

#include "core/engine/session_phase.h"

namespace pelorin {

// The moves between phases each kind of session allows, as its life cycle
// reads: a session leaves idle for its secrets or its start, runs only
// after starting, and may from any phase wait for a retry or its secrets,
// start again, or go back to idle. Only an internal session pauses (for a
// gateway that holds another device); the exit never does. Staying in a
// phase is a move too: a halted session halts again, a start starts again.
struct SessionMoves {
  // Whether an internal (FortiGate) session may go from `from` to `to`.
  static bool internalAllows(SessionPhase from, SessionPhase to);
  // Whether the exit (WireGuard) session may go from `from` to `to`.
  static bool exitAllows(SessionPhase from, SessionPhase to);

  // Stops a debug build (and every test) at a move the table does not allow,
  // naming the session kind and both phases; a release build goes on.
  static void check(bool allowed, std::string_view kind, SessionPhase from, SessionPhase to);
};

}  // namespace pelorin
