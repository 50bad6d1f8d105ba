#pragma once

#include "core/engine/session_phase.h"
#include "core/status/connection_status.h"

namespace pelorin::testlab {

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

// The same, keeping the session's status.
template <typename Session>
void reachPhase(Session& session, SessionPhase phase) {
  reachPhase(session, phase, session.status);
}

}  // namespace pelorin::testlab
