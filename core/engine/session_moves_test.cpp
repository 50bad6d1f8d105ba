#include "core/engine/session_moves.h"

#include <gtest/gtest.h>

#include "core/engine/exit/exit_session.h"
#include "core/engine/internal/internal_session.h"
#include "testlab/engine/session_phases.h"

namespace pelorin::session_moves_test {
namespace {

using P = SessionPhase;
using S = ConnectionStatus;

// A session walked through its life cycle by `enter` alone ends each step in
// the phase and status it entered; a step that names only one keeps the other.
TEST(SessionMoves, AnInternalSessionWalksItsLifeCycle) {
  InternalSession session(InternalProfile::makeNew());
  struct Step {
    std::optional<P> phase;
    std::optional<S> status;
    P wantPhase;
    S wantStatus;
  };
  const std::vector<Step> steps{
      {std::nullopt, S::connecting, P::idle, S::connecting},
      {P::waitingSecrets, std::nullopt, P::waitingSecrets, S::connecting},
      {P::starting, std::nullopt, P::starting, S::connecting},
      {P::running, std::nullopt, P::running, S::connecting},
      {std::nullopt, S::connected, P::running, S::connected},
      {P::waitingRetry, S::reconnecting, P::waitingRetry, S::reconnecting},
      {P::starting, std::nullopt, P::starting, S::reconnecting},
      {P::paused, S::paused, P::paused, S::paused},
      {P::idle, S::connecting, P::idle, S::connecting},
      {P::idle, S::disconnected, P::idle, S::disconnected},
  };
  for (const Step& step : steps) {
    if (step.phase && step.status) {
      session.enter(testlab::internalPhase(*step.phase), *step.status);
    } else if (step.phase) {
      session.enter(testlab::internalPhase(*step.phase));
    } else {
      session.enter(*step.status);
    }
    EXPECT_EQ(session.phase(), step.wantPhase);
    EXPECT_EQ(session.status(), step.wantStatus);
  }
}

// Running comes only after starting, for both kinds; only an internal
// session pauses.
TEST(SessionMoves, RunningFollowsOnlyAStartAndOnlyAnInternalSessionPauses) {
  for (P from : allCases<P>()) {
    const bool starts = from == P::starting || from == P::running;
    EXPECT_EQ(SessionMoves::internalAllows(from, P::running), starts) << nameOf(from);
    EXPECT_EQ(SessionMoves::exitAllows(from, P::running), starts) << nameOf(from);
    EXPECT_TRUE(SessionMoves::internalAllows(from, P::paused)) << nameOf(from);
    EXPECT_FALSE(SessionMoves::exitAllows(from, P::paused)) << nameOf(from);
    for (P to : {P::idle, P::starting, P::waitingRetry, P::waitingSecrets}) {
      EXPECT_TRUE(SessionMoves::internalAllows(from, to)) << nameOf(from) << " " << nameOf(to);
      EXPECT_TRUE(SessionMoves::exitAllows(from, to)) << nameOf(from) << " " << nameOf(to);
    }
  }
}

// A move the life cycle does not allow stops a debug build at the move,
// naming it; a release build goes on.
TEST(SessionMovesDeathTest, AnIllegalMoveIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEBUG_DEATH(
      {
        InternalSession session(InternalProfile::makeNew());
        session.enter(testlab::internalPhase(P::running), S::connected);
      },
      "internal session: no move from idle to running");
  EXPECT_DEBUG_DEATH(
      {
        ExitSession exit(ExitProfile::makeNew());
        exit.enter(testlab::exitPhase(P::waitingRetry));
        exit.enter(testlab::exitPhase(P::running));
      },
      "exit session: no move from waitingRetry to running");
  EXPECT_DEBUG_DEATH(
      {
        ExitSession exit(ExitProfile::makeNew());
        exit.enter(testlab::exitPhase(P::paused), S::paused);
      },
      "exit session: no move from idle to paused");
}

}  // namespace
}  // namespace pelorin::session_moves_test
