#include "core/engine/session_moves.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/engine/exit/exit_session.h"
#include "core/engine/internal/internal_session.h"
#include "testlab/daemon/service_process.h"
#include "testlab/engine/session_phases.h"
#include "testlab/temp_directory.h"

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
      {P::idle, std::nullopt, P::idle, S::reconnecting},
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

// The moves each kind makes, every other pair of phases refused: a start
// takes a run back to idle first, so nothing moves from a run to a start,
// the secrets or a pause; running follows only a start; only an internal
// session pauses, and only from idle; the exit never is paused.
TEST(SessionMoves, EachKindAllowsOnlyTheMovesItsLifeCycleMakes) {
  const std::set<std::pair<P, P>> internal{
      {P::idle, P::idle},
      {P::idle, P::starting},
      {P::idle, P::waitingRetry},
      {P::idle, P::waitingSecrets},
      {P::idle, P::paused},
      {P::starting, P::idle},
      {P::starting, P::running},
      {P::starting, P::waitingRetry},
      {P::running, P::idle},
      {P::running, P::waitingRetry},
      {P::waitingRetry, P::idle},
      {P::waitingRetry, P::starting},
      {P::waitingRetry, P::waitingRetry},
      {P::waitingRetry, P::waitingSecrets},
      {P::waitingSecrets, P::idle},
      {P::waitingSecrets, P::starting},
      {P::waitingSecrets, P::waitingRetry},
      {P::waitingSecrets, P::waitingSecrets},
      {P::paused, P::idle},
      {P::paused, P::starting},
      {P::paused, P::waitingRetry},
      {P::paused, P::waitingSecrets},
  };
  std::set<std::pair<P, P>> exit = internal;
  std::erase_if(exit, [](const std::pair<P, P>& move) {
    return move.first == P::paused || move.second == P::paused;
  });
  EXPECT_EQ(internal.size(), 22u);
  EXPECT_EQ(exit.size(), 17u);
  for (P from : allCases<P>()) {
    for (P to : allCases<P>()) {
      EXPECT_EQ(SessionMoves::internalAllows(from, to), internal.contains({from, to}))
          << "internal " << nameOf(from) << " to " << nameOf(to);
      EXPECT_EQ(SessionMoves::exitAllows(from, to), exit.contains({from, to}))
          << "exit " << nameOf(from) << " to " << nameOf(to);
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
  EXPECT_DEBUG_DEATH(
      {
        InternalSession session(InternalProfile::makeNew());
        testlab::reachPhase(session, P::running, S::connected);
        session.enter(testlab::internalPhase(P::paused), S::paused);
      },
      "internal session: no move from running to paused");
  EXPECT_DEBUG_DEATH(
      {
        ExitSession exit(ExitProfile::makeNew());
        exit.enter(testlab::exitPhase(P::starting), S::connecting);
        exit.enter(testlab::exitPhase(P::starting));
      },
      "exit session: no move from starting to starting");
}

// A program that runs an engine (the daemon in a test of its own) and stops
// at such a move fails the test that ran it, though the test never looks at
// how the program ended.
TEST(SessionMoves, AProgramThatStopsAtAMoveFailsItsTest) {
  testlab::TempDirectory scratch;
  EXPECT_NONFATAL_FAILURE(
      {
        testlab::ProgramRun program(
            {"sh", "-c", "echo 'internal session: no move from running to paused' >&2"},
            scratch.file("refused.log"));
        program.wait();
      },
      "made a move its life cycle does not allow");
  testlab::ProgramRun fine({"sh", "-c", "echo 'internal session: connected'"},
                           scratch.file("fine.log"));
  EXPECT_EQ(fine.wait(), 0);
}

}  // namespace
}  // namespace pelorin::session_moves_test
