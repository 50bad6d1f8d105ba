#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/paced_log.h"
#include "core/protocol/daemon_client_connection.h"
#include "core/protocol/daemon_frame.h"
#include "core/protocol/daemon_request_handler.h"
#include "core/protocol/monotonic_clock.h"

namespace pelorin {

// The limits of every connection of one daemon socket.
struct DaemonSessionLimits {
  std::int64_t maxInFlight = 16;        // requests waiting for their reply at once
  std::int64_t maxPendingWrites = 64;   // replies waiting to be written
  double writeTimeout = 10;             // seconds one write may take
  double idleTimeout = 300;             // seconds without a line before the connection ends
  std::int64_t maxLineBytes = 8388608;  // longest line accepted
  std::int64_t maxBadFrames = 3;        // bad frames in a row before the connection closes

  friend bool operator==(const DaemonSessionLimits&, const DaemonSessionLimits&) = default;
};

// The requests of one connection that were handed on and not yet answered.
class InFlightCounter {
 public:
  // Takes a place unless `limit` are taken.
  bool tryAcquire(std::int64_t limit);
  void release();
  std::int64_t count() const;

 private:
  mutable std::mutex lock_;
  std::int64_t count_ = 0;
};

// The daemon's side of the socket protocol: reads each admitted connection's
// lines, refuses bad frames with error frames, hands requests to the handler
// and writes its answers back as reply frames, in the order they come.
// Enforces the per-connection limits and the two stopping stages. The lines
// about refused over-long lines are written at most once a second per user
// (over all of the user's connections), with the count held back.
class DaemonSessions {
 public:
  using Log = std::function<void(const std::string& line)>;
  using Clock = std::function<double()>;  // seconds, never going backwards

  // How long one read waits, and so how soon a connection sees a stop.
  static constexpr double kReadTimeout = 1.0;

  DaemonSessions(DaemonSessionLimits limits, std::shared_ptr<DaemonRequestHandler> handler, Log log,
                 Clock clock = MonotonicClock::now);

  // Serves one connection on the calling thread until it ends.
  void serve(const std::shared_ptr<DaemonClientConnection>& connection);

  // From now on only `hello` and `snapshot` are served.
  void beginShutdown();
  // Every connection ends within about one read time-out.
  void stop();

  bool isShuttingDown() const;
  bool isStopped() const;
  const DaemonSessionLimits& limits() const { return limits_; }

 private:
  // Answers one non-empty line; true when the frame was well-formed, false
  // when it was a bad frame.
  bool handleLine(const std::string& line,
                  const std::shared_ptr<DaemonClientConnection>& connection,
                  const std::shared_ptr<InFlightCounter>& counter);
  void setStopped(bool value);
  void send(DaemonClientConnection& connection, const DaemonFrame& frame) const;
  DaemonReply replyFor(std::uint64_t id, const std::shared_ptr<DaemonClientConnection>& connection,
                       const std::shared_ptr<InFlightCounter>& counter) const;

  const DaemonSessionLimits limits_;
  const std::shared_ptr<DaemonRequestHandler> handler_;
  const Log log_;
  const Clock clock_;
  PacedLog refusals_;
  mutable std::mutex lock_;  // guards the two flags only
  bool shuttingDown_ = false;
  bool stopped_ = false;
};

}  // namespace pelorin
