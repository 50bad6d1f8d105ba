#pragma once

#include <string>

#include "core/engine/exit/exit_session.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/session_moves.h"
#include "core/engine/session_phase.h"
#include "core/status/connection_status.h"

namespace pelorin::testlab {

// A value of an internal session's phase as a fixture needs it, with no
// child: a running one has the tunnel `tunnel`.
inline InternalPhase internalPhase(SessionPhase phase, const std::string& tunnel = "ppp0") {
  switch (phase) {
    case SessionPhase::idle:
      return InternalIdle{};
    case SessionPhase::starting:
      return InternalStarting{};
    case SessionPhase::running: {
      InternalRunning running;
      running.tunnelInterface = tunnel;
      return running;
    }
    case SessionPhase::waitingRetry:
      return InternalWaitingRetry{};
    case SessionPhase::waitingSecrets:
      return InternalWaitingSecrets{};
    case SessionPhase::paused:
      return InternalPaused{};
  }
  return InternalIdle{};
}

// A value of the exit's phase as a fixture needs it, with no back end: a
// running one has the interface `utun` and its routes.
inline ExitPhase exitPhase(SessionPhase phase, const std::string& utun = "pelorin-wg") {
  switch (phase) {
    case SessionPhase::idle:
      return ExitIdle{};
    case SessionPhase::starting:
      return ExitStarting{};
    case SessionPhase::running: {
      ExitRunning running;
      running.utun = utun;
      return running;
    }
    case SessionPhase::waitingRetry:
      return ExitWaitingRetry{};
    case SessionPhase::waitingSecrets:
      return ExitWaitingSecrets{};
    case SessionPhase::paused:
      return ExitPaused{};
  }
  return ExitIdle{};
}

// Brings a session to `phase` and `status` through its own `enter`, along
// the way its life cycle allows (SessionMoves): a session that is not
// starting or running starts first when it is to run, one that cannot go
// straight to `phase` (a run that is to start again, wait for its secrets
// or pause) halts first, and a running one that is to run keeps its run and
// takes the new interface in place. Fixtures use it in place of setting a
// phase by hand, so that each state they build is one a session can reach.
// A running exit has the interface `utun`, its routes and the run it had.
inline void reachPhase(ExitSession& session, SessionPhase phase, ConnectionStatus status,
                       const std::string& utun = "pelorin-wg") {
  ExitPhase next = exitPhase(phase, utun);
  if (ExitRunning* up = session.running(); up && phase == SessionPhase::running) {
    std::get<ExitRunning>(next).run = std::move(up->run);
    *up = std::move(std::get<ExitRunning>(next));
    session.enter(status);
    return;
  }
  if (phase == SessionPhase::running && session.phase() != SessionPhase::starting)
    session.enter(ExitStarting{}, ConnectionStatus::connecting);
  else if (!SessionMoves::exitAllows(session.phase(), phase))
    session.enter(ExitIdle{});
  if (ExitRun* run = session.run(); run && phase == SessionPhase::running)
    std::get<ExitRunning>(next).run = std::move(*run);
  session.enter(std::move(next), status);
}

// The same for an internal session: a running one has the tunnel `tunnel`.
inline void reachPhase(InternalSession& session, SessionPhase phase, ConnectionStatus status,
                       const std::string& tunnel = "ppp0") {
  InternalPhase next = internalPhase(phase, tunnel);
  if (InternalRunning* up = session.running(); up && phase == SessionPhase::running) {
    std::get<InternalRunning>(next).run = std::move(up->run);
    *up = std::move(std::get<InternalRunning>(next));
    session.enter(status);
    return;
  }
  if (phase == SessionPhase::running && session.phase() != SessionPhase::starting)
    session.enter(InternalStarting{}, ConnectionStatus::connecting);
  else if (!SessionMoves::internalAllows(session.phase(), phase))
    session.enter(InternalIdle{});
  if (FortiRun* run = session.run(); run && phase == SessionPhase::running)
    std::get<InternalRunning>(next).run = std::move(*run);
  session.enter(std::move(next), status);
}

// The same, keeping the session's status.
template <typename Session>
void reachPhase(Session& session, SessionPhase phase) {
  reachPhase(session, phase, session.status());
}

// Gives the session's run the child `process`; a session without a run
// starts one first.
inline void holdProcess(InternalSession& session, std::shared_ptr<ManagedProcess> process) {
  if (!session.run()) session.enter(InternalStarting{});
  session.run()->process = std::move(process);
}

}  // namespace pelorin::testlab

namespace pelorin::testlab {

// Names the exit's tunnel interface `utun`, as its start does once it finds
// it; an exit that is neither starting nor running starts first.
inline void nameTunnel(ExitSession& session, const std::string& utun) {
  if (ExitRunning* up = session.running()) {
    up->utun = utun;
    return;
  }
  if (!session.starting()) session.enter(ExitStarting{});
  session.starting()->utun = utun;
}

// The same for the exit: its run gets the back end `process`.
inline void holdProcess(ExitSession& session, std::shared_ptr<ManagedProcess> process) {
  if (!session.run()) session.enter(ExitStarting{});
  session.run()->process = std::move(process);
}

}  // namespace pelorin::testlab
