#pragma once

#include <string_view>

#include "core/engine/session_phase.h"

namespace pelorin {

// The moves between phases each kind of session makes, as its life cycle
// reads: a session leaves idle for its start, its secrets, a retry or (an
// internal one) a pause; a start that fails waits for a retry or goes idle,
// and one whose tunnel comes up runs; a run ends in idle or a retry. A
// session that waits (for a retry, its secrets or the end of a pause)
// starts again, waits again or halts. A start, a halt and a pause take a
// run back to idle before anything else, so no move goes from a run to
// another start, to the secrets or to a pause. Only an internal session
// pauses (for a gateway that holds another device); the exit never does.
// Staying in a phase is a move too: a halted session halts again, a retry
// that cannot start waits again, and a start or a run that shows anew
// (reconnecting, connected) stays where it is. What a session shows is
// part of its phase, so every change of it is such a move, and the table
// sees each one.
struct SessionMoves {
  // Whether an internal (FortiGate) session may go from `from` to `to`.
  static bool internalAllows(SessionPhase from, SessionPhase to);
  // Whether the exit (WireGuard) session may go from `from` to `to`.
  static bool exitAllows(SessionPhase from, SessionPhase to);

  // Stops a debug build (and every test) at a move the table does not allow,
  // naming the session kind and both phases; a release build goes on.
  static void check(bool allowed, std::string_view kind, SessionPhase from, SessionPhase to);

  // What the line of a refused move says after the session kind, so that a
  // test that runs the engine in a program of its own finds it in the
  // program's output.
  static constexpr std::string_view refusal = " session: no move from ";
};

}  // namespace pelorin
