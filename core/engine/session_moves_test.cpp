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
// the phase it entered, showing the status its data gives (the phase's
// first one when the step names none); a step that names no phase shows a
// new progress in the phase it is in. An idle session shows only what its
// idle data says: nothing of the run before it stays.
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
      {P::starting, S::reconnecting, P::starting, S::reconnecting},
      {P::idle, std::nullopt, P::idle, S::disconnected},
      {P::paused, S::paused, P::paused, S::paused},
      {P::idle, S::connecting, P::idle, S::connecting},
      {P::idle, S::disconnected, P::idle, S::disconnected},
      {P::idle, S::authFailed, P::idle, S::authFailed},
  };
  for (const Step& step : steps) {
    if (step.phase) {
      InternalPhase next = testlab::internalPhase(*step.phase);
      if (step.status) testlab::showIn(next, *step.status);
      session.enter(std::move(next));
    } else {
      testlab::showStatus(session, *step.status);
    }
    EXPECT_EQ(session.phase(), step.wantPhase);
    EXPECT_EQ(session.status(), step.wantStatus);
  }
}

// The status comes from the phase alone, under the names clients and stored
// files know: only an idle session shows a failure (its cause), so a failure
// and the halt are one move; a session under way shows its progress, a
// paused one paused, and an idle one without a cause connecting (a start
// ahead) or disconnected.
TEST(SessionMoves, OnlyAnIdleSessionShowsAFailure) {
  const std::vector<std::pair<SessionFailure, std::string_view>> failures{
      {SessionFailure::authFailed, "authFailed"},
      {SessionFailure::foreignVPNConflict, "foreignVPNConflict"},
      {SessionFailure::certificateUntrusted, "certificateUntrusted"},
  };
  for (const auto& [failure, name] : failures) {
    EXPECT_EQ(connection_status::text(statusOf(InternalPhase{InternalIdle{failure}})), name);
    EXPECT_EQ(connection_status::text(statusOf(ExitPhase{ExitIdle{failure}})), name);
  }
  EXPECT_EQ(statusOf(InternalPhase{InternalIdle{}}), S::disconnected);
  EXPECT_EQ(statusOf(ExitPhase{ExitIdle{std::nullopt, true}}), S::connecting);
  EXPECT_EQ(statusOf(InternalPhase{InternalPaused{}}), S::paused);
  const std::vector<std::pair<Progress, S>> progress{
      {Progress::connecting, S::connecting},
      {Progress::connected, S::connected},
      {Progress::reconnecting, S::reconnecting},
  };
  for (P phase : {P::starting, P::running, P::waitingRetry, P::waitingSecrets}) {
    for (const auto& [shown, status] : progress) {
      SCOPED_TRACE(std::string(nameOf(phase)) + " " + std::string(nameOf(status)));
      InternalPhase internal = testlab::internalPhase(phase);
      ExitPhase exit = testlab::exitPhase(phase);
      const auto show = [&](auto& data) {
        if constexpr (requires { data.progress; }) data.progress = shown;
      };
      std::visit(show, internal);
      std::visit(show, exit);
      EXPECT_EQ(statusOf(internal), status);
      EXPECT_EQ(statusOf(exit), status);
      EXPECT_FALSE(connection_status::isFailure(statusOf(internal)));
      EXPECT_THROW(testlab::showIn(internal, S::authFailed), std::logic_error);
    }
  }
}

// The moves each kind makes, every other pair of phases refused: a start
// takes a run back to idle first, so nothing moves from a run to another
// start, the secrets or a pause; running follows only a start; a start and
// a run stay where they are to show anew what they show; only an internal
// session pauses, and only from idle; the exit never is paused.
TEST(SessionMoves, EachKindAllowsOnlyTheMovesItsLifeCycleMakes) {
  const std::set<std::pair<P, P>> internal{
      {P::idle, P::idle},
      {P::idle, P::starting},
      {P::idle, P::waitingRetry},
      {P::idle, P::waitingSecrets},
      {P::idle, P::paused},
      {P::starting, P::idle},
      {P::starting, P::starting},
      {P::starting, P::running},
      {P::starting, P::waitingRetry},
      {P::running, P::idle},
      {P::running, P::running},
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
  EXPECT_EQ(internal.size(), 24u);
  EXPECT_EQ(exit.size(), 19u);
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
        session.enter(testlab::internalPhase(P::running));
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
        exit.enter(testlab::exitPhase(P::paused));
      },
      "exit session: no move from idle to paused");
  EXPECT_DEBUG_DEATH(
      {
        InternalSession session(InternalProfile::makeNew());
        testlab::reachPhase(session, P::running, S::connected);
        session.enter(testlab::internalPhase(P::paused));
      },
      "internal session: no move from running to paused");
  EXPECT_DEBUG_DEATH(
      {
        ExitSession exit(ExitProfile::makeNew());
        testlab::reachPhase(exit, P::running, S::connected);
        exit.enter(testlab::exitPhase(P::starting));
      },
      "exit session: no move from running to starting");
  EXPECT_DEBUG_DEATH(
      {
        InternalSession session(InternalProfile::makeNew());
        testlab::reachPhase(session, P::paused);
        session.enter(testlab::internalPhase(P::paused));
      },
      "internal session: no move from paused to paused");
  EXPECT_DEBUG_DEATH(
      {
        InternalSession session(InternalProfile::makeNew());
        testlab::reachPhase(session, P::paused);
        session.enter(Progress::connecting);
      },
      "internal session: no move from paused to paused");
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
