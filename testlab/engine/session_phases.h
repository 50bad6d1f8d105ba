#pragma once

#include <string>

#include "core/engine/internal/internal_session.h"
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

// Brings a session (internal or exit) to `phase` and `status` through its
// own `enter`, along the way its life cycle allows: a session that is not
// starting or running starts first when it is to run. Fixtures use it in
// place of setting a phase by hand, so that each state they build is one a
// session can reach.
template <typename Session>
void reachPhase(Session& session, SessionPhase phase, ConnectionStatus status) {
  if (phase == SessionPhase::running && session.phase != SessionPhase::starting &&
      session.phase != SessionPhase::running)
    session.enter(SessionPhase::starting, ConnectionStatus::connecting);
  session.enter(phase, status);
}

// The same for an internal session: a running one has the tunnel `tunnel`.
inline void reachPhase(InternalSession& session, SessionPhase phase, ConnectionStatus status,
                       const std::string& tunnel = "ppp0") {
  if (phase == SessionPhase::running && session.phase() != SessionPhase::starting &&
      session.phase() != SessionPhase::running)
    session.enter(InternalStarting{}, ConnectionStatus::connecting);
  session.enter(internalPhase(phase, tunnel), status);
}

// The same, keeping the session's status.
template <typename Session>
void reachPhase(Session& session, SessionPhase phase) {
  reachPhase(session, phase, session.status);
}

// Gives the session's run the child `process`; a session without a run
// starts one first.
inline void holdProcess(InternalSession& session, std::shared_ptr<ManagedProcess> process) {
  if (!session.run()) session.enter(InternalStarting{});
  session.run()->process = std::move(process);
}

}  // namespace pelorin::testlab
