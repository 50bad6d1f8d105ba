#pragma once

#include <cstdint>
#include <string>

#include "core/protocol/daemon_read_result.h"

namespace pelorin {

// One accepted connection of the daemon's socket, as its session sees it.
// The socket server supplies the implementation; one thread reads while any
// thread may send.
class DaemonClientConnection {
 public:
  virtual ~DaemonClientConnection() = default;

  // Names the peer in log lines ("uid 1000, gid 1000").
  virtual std::string peerDescription() const = 0;

  // The peer's user id as the kernel reported it when it connected.
  virtual std::uint32_t peerUID() const = 0;

  // Waits at most `timeoutSeconds` for a complete line, framed by the rules of
  // DaemonLineBuffer.
  virtual DaemonReadResult readLine(double timeoutSeconds) = 0;

  // Queues a line (already ending with its line feed) and returns at once.
  // Calls after the connection ended do nothing.
  virtual void send(std::string line, std::int64_t maxPendingWrites, double writeTimeout) = 0;

  // Closes the connection once the lines already queued have been written.
  virtual void closeAfterWrites() = 0;

  // Ends the connection at once; queued lines may be lost. Idempotent.
  virtual void shutDown() = 0;
};

}  // namespace pelorin
