#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/time_point.h"
#include "core/config/gateway_pause.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/scheduled_retry.h"
#include "core/engine/session_phase.h"
#include "core/platform/forti_output.h"
#include "core/platform/interface_traffic.h"
#include "core/platform/process_launching.h"
#include "core/status/connection_status.h"

namespace pelorin {

// The openfortivpn child of one run, from its launch until it ends: what a
// starting and a running session share.
struct FortiRun {
  std::shared_ptr<ManagedProcess> process;  // none until it is launched
  std::unique_ptr<FortiOutputParsing> outputParser;
  bool tunnelReady = false;         // openfortivpn reported the tunnel up
  std::int64_t connectRetries = 0;  // looks for the tunnel's address after it was reported
  ScheduledRetry recovery;          // a recovery the watchdog scheduled while the child runs
};

// The phases of an internal session, each with only what it owns. The
// alternatives are in the order of SessionPhase.
// Not running. The status it shows: the failure that stopped it, until the
// user acts; connecting while a start asked for follows in the same block
// (an enable shows it at once); else disconnected.
struct InternalIdle {
  std::optional<SessionFailure> failure;
  bool startAhead = false;
};

// The child is launched (or about to be) and the tunnel is not up yet; the
// tunnel's interface is known once openfortivpn names it.
struct InternalStarting {
  FortiRun run;
  std::optional<std::string> tunnelInterface;
  Progress progress = Progress::connecting;
};

// The tunnel is up and the session's routes are applied; it is connected
// once its routes all stand.
struct InternalRunning {
  FortiRun run;
  std::string tunnelInterface;
  Progress progress = Progress::connecting;
  std::optional<TimePoint> connectedAt;             // when the tunnel came up
  std::optional<InterfaceTraffic> trafficBaseline;  // the tunnel's counters when it came up
};

// A retry is scheduled (or the session waits for the exit).
struct InternalWaitingRetry {
  ScheduledRetry retry;
  Progress progress = Progress::connecting;
};

struct InternalWaitingSecrets {
  Progress progress = Progress::connecting;
};

// Held back by a gateway pause; its expiry, when it has one, is scheduled.
struct InternalPaused {
  GatewayPause pause;
  std::optional<CancellableWork> pauseWork;
};

using InternalPhase = std::variant<InternalIdle, InternalStarting, InternalRunning,
                                   InternalWaitingRetry, InternalWaitingSecrets, InternalPaused>;

// The SessionPhase a phase value stands for.
inline SessionPhase phaseOf(const InternalPhase& phase) {
  return static_cast<SessionPhase>(phase.index());
}

// The status a session in `phase` shows: the one place it comes from. An
// idle session shows its failure, its start ahead or disconnected; one
// under way its progress; a paused one paused.
ConnectionStatus statusOf(const InternalPhase& phase);

static_assert(std::variant_size_v<InternalPhase> == enumCount<SessionPhase>);
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(SessionPhase::running), InternalPhase>,
        InternalRunning>);
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(SessionPhase::paused), InternalPhase>,
        InternalPaused>);

}  // namespace pelorin
