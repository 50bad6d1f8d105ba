#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/protocol/daemon_client_connection.h"
#include "core/protocol/daemon_line_buffer.h"
#include "platform-linux/daemon/peer_credentials.h"

namespace pelorin {

// What the server bounds the reading of every connection with.
struct DaemonConnectionInputLimits {
  // Seconds a line that has begun may take to end; past them the
  // connection is closed. 0: no limit.
  double lineDeadline = 0;
  // The memory of long lines shared with the server's other connections,
  // counted against the peer's uid; none: unbounded.
  std::shared_ptr<DaemonLineBudget> budget;
};

// One connected peer of the daemon's socket. Its client thread reads lines;
// replies are queued from any thread and written one after the other by a
// writer of the connection's own, so a peer that reads slowly never holds
// up the request loop or the engine. The socket is shut down once, from
// whichever thread comes first; the descriptor is closed only when the last
// holder lets go, so its number cannot be reused while a thread still
// holds it.
class DaemonConnection final : public DaemonClientConnection,
                               public std::enable_shared_from_this<DaemonConnection> {
 public:
  using InputLimits = DaemonConnectionInputLimits;

  // Takes over the connected socket (blocking, close-on-exec).
  static std::shared_ptr<DaemonConnection> make(PeerCredentials peer, int descriptor,
                                                std::int64_t maxLineBytes, InputLimits limits = {});
  ~DaemonConnection() override;
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;

  // "uid 1000, gid 1000, pid 4242".
  std::string peerDescription() const override;
  std::uint32_t peerUID() const override { return peer_.uid; }
  DaemonReadResult readLine(double timeoutSeconds) override;
  // Drops the line and cuts the peer off when `maxPendingWrites` lines are
  // still waiting.
  void send(std::string line, std::int64_t maxPendingWrites, double writeTimeout) override;
  void closeAfterWrites() override;
  void shutDown() override { shutDownOnce(); }

  // Writes the whole line on the calling thread within the time-out; false
  // (and the socket shut down) when it could not.
  bool writeAll(const std::string& line, double timeoutSeconds);
  void shutDownOnce();

  const PeerCredentials& peer() const { return peer_; }
  int descriptor() const { return descriptor_; }
  bool isShutDown() const;
  // The peer closed its end (or the socket was shut down here): the
  // connection serves nobody any more.
  bool peerHasHungUp() const;

 private:
  DaemonConnection(PeerCredentials peer, int descriptor, std::int64_t maxLineBytes,
                   InputLimits limits)
      : peer_(std::move(peer)),
        descriptor_(descriptor),
        lineDeadline_(limits.lineDeadline),
        input_(maxLineBytes, std::move(limits.budget), peer_.uid) {}

  // A queued write: a line, or (none) the shut-down of closeAfterWrites.
  struct QueuedWrite {
    std::optional<std::string> line;
    double timeout = 0;
  };
  DaemonReadResult closedDroppingPartLine();
  void queue(QueuedWrite write);
  void drainWrites();

  const PeerCredentials peer_;
  const int descriptor_;
  const double lineDeadline_;
  DaemonLineBuffer input_;           // the reading thread's alone, as is the next
  std::optional<double> lineBegan_;  // when the line now arriving began

  mutable std::mutex stateLock_;  // guards shutDown_
  bool shutDown_ = false;

  // How long an idle writer waits for the next line before its thread ends.
  static constexpr std::chrono::seconds kWriterLinger{2};

  std::mutex writeLock_;  // guards the three below
  std::condition_variable writesQueued_;
  std::int64_t pendingWrites_ = 0;
  std::deque<QueuedWrite> writes_;
  bool writerRunning_ = false;
};

}  // namespace pelorin
