#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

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

// A value of the phase of `Session`'s kind, as the two above make it.
template <typename Session>
auto phaseValue(SessionPhase phase) {
  if constexpr (std::is_same_v<Session, ExitSession>)
    return exitPhase(phase);
  else
    return internalPhase(phase);
}

// The data of a phase value set to show `status`, as the phase can: an idle
// one a failure (its cause), connecting (a start ahead) or disconnected; one
// under way its progress; a paused one paused. A status its phase cannot
// show throws, naming both, so the test that asked for it fails: a failure
// is shown only by an idle session, as the session's own halt leaves it.
template <typename Phase>
void showIn(Phase& value, ConnectionStatus status) {
  const auto refuse = [&] {
    throw std::logic_error(std::string("no phase ") + std::string(nameOf(phaseOf(value))) +
                           " shows " + std::string(connection_status::text(status)));
  };
  std::visit(
      [&](auto& data) {
        if constexpr (requires { data.progress; }) {
          if (status == ConnectionStatus::connecting)
            data.progress = Progress::connecting;
          else if (status == ConnectionStatus::connected)
            data.progress = Progress::connected;
          else if (status == ConnectionStatus::reconnecting)
            data.progress = Progress::reconnecting;
          else
            refuse();
        } else if constexpr (requires { data.failure; }) {
          data.failure.reset();
          data.startAhead = false;
          if (status == ConnectionStatus::authFailed)
            data.failure = SessionFailure::authFailed;
          else if (status == ConnectionStatus::foreignVPNConflict)
            data.failure = SessionFailure::foreignVPNConflict;
          else if (status == ConnectionStatus::certificateUntrusted)
            data.failure = SessionFailure::certificateUntrusted;
          else if (status == ConnectionStatus::connecting)
            data.startAhead = true;
          else if (status != ConnectionStatus::disconnected)
            refuse();
        } else if (status != ConnectionStatus::paused) {
          refuse();
        }
      },
      value);
}

// Makes the session show `status` in the phase it is in, through its own
// `enter`: a session under way shows it as its progress, an idle one enters
// idle anew with the failure, the start ahead or nothing. As `showIn`, a
// status its phase cannot show throws.
template <typename Session>
void showStatus(Session& session, ConnectionStatus status) {
  auto value = phaseValue<Session>(session.phase());
  showIn(value, status);
  if (session.phase() == SessionPhase::idle) {
    session.enter(std::move(value));
    return;
  }
  if (session.status() == status) return;
  switch (status) {
    case ConnectionStatus::connected:
      session.enter(Progress::connected);
      break;
    case ConnectionStatus::reconnecting:
      session.enter(Progress::reconnecting);
      break;
    default:
      session.enter(Progress::connecting);
      break;
  }
}

// Brings a session to `phase` and `status` through its own `enter`, along
// the way its life cycle allows (SessionMoves): a session that is not
// starting or running starts first when it is to run, one that cannot go
// straight to `phase` (a run that is to start again, wait for its secrets
// or pause) halts first, and a running one that is to run keeps its run and
// takes the new interface in place. Fixtures use it in place of setting a
// phase by hand, so that each state they build is one a session can reach;
// `status` must be one the phase shows (`showIn`).
// A running exit has the interface `utun`, its routes and the run it had.
inline void reachPhase(ExitSession& session, SessionPhase phase, ConnectionStatus status,
                       const std::string& utun = "pelorin-wg") {
  ExitPhase next = exitPhase(phase, utun);
  showIn(next, status);
  if (ExitRunning* up = session.running(); up && phase == SessionPhase::running) {
    std::get<ExitRunning>(next).run = std::move(up->run);
    std::get<ExitRunning>(next).progress = up->progress;
    *up = std::move(std::get<ExitRunning>(next));
    showStatus(session, status);
    return;
  }
  if (phase == SessionPhase::running && session.phase() != SessionPhase::starting)
    session.enter(ExitStarting{});
  else if (!SessionMoves::exitAllows(session.phase(), phase))
    session.enter(ExitIdle{});
  if (ExitRun* run = session.run(); run && phase == SessionPhase::running)
    std::get<ExitRunning>(next).run = std::move(*run);
  session.enter(std::move(next));
}

// The same for an internal session: a running one has the tunnel `tunnel`.
inline void reachPhase(InternalSession& session, SessionPhase phase, ConnectionStatus status,
                       const std::string& tunnel = "ppp0") {
  InternalPhase next = internalPhase(phase, tunnel);
  showIn(next, status);
  if (InternalRunning* up = session.running(); up && phase == SessionPhase::running) {
    std::get<InternalRunning>(next).run = std::move(up->run);
    std::get<InternalRunning>(next).progress = up->progress;
    *up = std::move(std::get<InternalRunning>(next));
    showStatus(session, status);
    return;
  }
  if (phase == SessionPhase::running && session.phase() != SessionPhase::starting)
    session.enter(InternalStarting{});
  else if (!SessionMoves::internalAllows(session.phase(), phase))
    session.enter(InternalIdle{});
  if (FortiRun* run = session.run(); run && phase == SessionPhase::running)
    std::get<InternalRunning>(next).run = std::move(*run);
  session.enter(std::move(next));
}

// The same, keeping the session's status where the phase shows it; a
// status the phase cannot show gives way to the phase's first one
// (connecting under way, disconnected when idle, paused).
template <typename Session>
void reachPhase(Session& session, SessionPhase phase) {
  ConnectionStatus status = session.status();
  auto probe = phaseValue<Session>(phase);
  try {
    showIn(probe, status);
  } catch (const std::logic_error&) {
    status = phase == SessionPhase::paused ? ConnectionStatus::paused
             : phase == SessionPhase::idle ? ConnectionStatus::disconnected
                                           : ConnectionStatus::connecting;
  }
  reachPhase(session, phase, status);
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
