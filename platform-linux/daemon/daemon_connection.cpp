/*
 * Carries lines over one client socket: `readLine` cuts them from the incoming bytes, while `send`
 * queues them for a detached writer thread that starts on demand. Reading state has no lock, so
 * one thread at a time may call `readLine`; the write queue is guarded by `writeLock_` and the
 * shutdown flag by `stateLock_`. Shutting down wakes both sides, but the descriptor stays open
 * until the last owner is gone.
 */
#include "platform-linux/daemon/daemon_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/base/thread_name.h"

namespace pelorin {

namespace {

// A steady clock keeps deadlines right when the system time is changed.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The most one read takes.
constexpr std::size_t kReadBytes = 65536;

// At most one second per wait, plus one millisecond so that a wait never
// ends just before the deadline.
int connectionPollMilliseconds(double remaining) {
  // For example, 0.25 s gives 251 ms and 5 s gives 1001 ms.
  return static_cast<int>(std::min(1000.0, remaining * 1000.0)) + 1;
}

}  // namespace

// The shared owner is required: `queue` calls `shared_from_this`, which throws without one.
std::shared_ptr<DaemonConnection> DaemonConnection::make(PeerCredentials peer, int descriptor,
                                                         std::int64_t maxLineBytes,
                                                         InputLimits limits) {
  return std::shared_ptr<DaemonConnection>(
      new DaemonConnection(std::move(peer), descriptor, maxLineBytes, std::move(limits)));
}

// The writer thread owns a reference too, so the descriptor is not closed, and its number not
// reused, while that thread still writes.
DaemonConnection::~DaemonConnection() {
  shutDownOnce();
  ::close(descriptor_);
}

std::string DaemonConnection::peerDescription() const {
  return "uid " + std::to_string(peer_.uid) + ", gid " + std::to_string(peer_.gid) + ", pid " +
         std::to_string(peer_.pid);
}

bool DaemonConnection::isShutDown() const {
  std::lock_guard guard(stateLock_);
  return shutDown_;
}

// No events are requested because poll reports these three anyway. The zero timeout makes it
// return at once.
bool DaemonConnection::peerHasHungUp() const {
  pollfd entry{descriptor_, 0, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

DaemonReadResult DaemonConnection::readLine(double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  std::string chunk;
  for (;;) {
    // Buffered input comes before the shutdown and timeout checks, so a line already received is
    // still delivered.
    if (auto result = input_.next()) {
      // What follows the line feed begins the next line now.
      if (input_.isInLine()) {
        lineBegan_ = monotonicSeconds();
      } else {
        lineBegan_.reset();
      }
      return std::move(*result);
    }
    if (!input_.isInLine()) {
      lineBegan_.reset();
    } else if (!lineBegan_) {
      lineBegan_ = monotonicSeconds();
    }
    if (isShutDown()) return closedDroppingPartLine();
    const double now = monotonicSeconds();
    // Counted from the line's beginning, across calls, so a trickle of bytes does not extend it. A
    // limit of zero or less turns it off.
    if (lineBegan_ && lineDeadline_ > 0 && now - *lineBegan_ > lineDeadline_) {
      // A peer that begins a line and does not end it holds a slot and
      // memory for nothing.
      shutDownOnce();
      return closedDroppingPartLine();
    }
    const double remaining = deadline - now;
    // The part line and its start time are kept for the next call.
    if (remaining <= 0) return DaemonReadResult::timeout();
    double wait = remaining;
    if (lineBegan_ && lineDeadline_ > 0) {
      // The extra millisecond carries the wait past the strict comparison above: with a limit of
      // 10 s and 9.5 s used, it waits at most 0.501 s.
      wait = std::min(wait, std::max(0.0, *lineBegan_ + lineDeadline_ - now) + 0.001);
    }
    if (!input_.reserve(kReadBytes)) {
      // The long lines of every connection hold all the memory they may:
      // this one reads on once some is given back.
      input_.waitForBudget(kReadBytes, std::min(wait, 1.0));
      continue;
    }
    pollfd entry{descriptor_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, connectionPollMilliseconds(wait));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return closedDroppingPartLine();
    }
    if (ready == 0) continue;
    if (chunk.empty()) chunk.resize(kReadBytes);
    const ssize_t received = ::recv(descriptor_, chunk.data(), chunk.size(), 0);
    if (received > 0) {
      input_.append(std::string_view(chunk.data(), static_cast<std::size_t>(received)));
    } else if (received == 0) {
      return closedDroppingPartLine();
    } else if (errno != EINTR && errno != EAGAIN) {
      return closedDroppingPartLine();
    }
  }
}

DaemonReadResult DaemonConnection::closedDroppingPartLine() {
  // The part of a line that can never end gives its memory back now.
  input_.dropPartLine();
  lineBegan_.reset();
  return DaemonReadResult::closed();
}

// Does not wait for the socket. A line still being written counts as pending, so with a limit of 2
// a third line shuts the connection down instead of being dropped silently.
void DaemonConnection::send(std::string line, std::int64_t maxPendingWrites, double writeTimeout) {
  {
    std::lock_guard guard(writeLock_);
    if (pendingWrites_ < maxPendingWrites) {
      pendingWrites_ += 1;
      queue(QueuedWrite{std::move(line), writeTimeout});
      return;
    }
  }
  shutDownOnce();
}

// The entry without a line is a marker: lines queued earlier go out first. It is not counted as
// pending.
void DaemonConnection::closeAfterWrites() {
  std::lock_guard guard(writeLock_);
  queue(QueuedWrite{std::nullopt, 0});
}

// The caller must hold `writeLock_`, or two writers could start and mix their lines.
void DaemonConnection::queue(QueuedWrite write) {
  writes_.push_back(std::move(write));
  if (writerRunning_) {
    writesQueued_.notify_one();
    return;
  }
  writerRunning_ = true;
  std::thread([self = shared_from_this()] { self->drainWrites(); }).detach();
}

void DaemonConnection::drainWrites() {
  ThreadName::set("com.pelorin.daemon.writer." + std::to_string(descriptor_));
  std::unique_lock guard(writeLock_);
  for (;;) {
    if (writes_.empty()) {
      // A busy peer keeps its writer; an idle one gives the thread back.
      writesQueued_.wait_for(guard, kWriterLinger,
                             [this] { return !writes_.empty() || isShutDown(); });
      if (writes_.empty()) {
        // Cleared under the same lock as the empty check, so a line queued next starts a new
        // writer.
        writerRunning_ = false;
        return;
      }
    }
    QueuedWrite write = std::move(writes_.front());
    writes_.pop_front();
    // Released so that `send` is not held up by a slow peer.
    guard.unlock();
    if (write.line) {
      writeAll(*write.line, write.timeout);
    } else {
      shutDownOnce();
    }
    guard.lock();
    if (write.line) pendingWrites_ -= 1;
  }
}

// The deadline covers the whole line, not each piece, and is checked only when the socket is full.
bool DaemonConnection::writeAll(const std::string& line, double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  std::size_t written = 0;
  while (written < line.size()) {
    if (isShutDown()) return false;
    // Not blocking leaves the waiting to poll, with its deadline; no signal means that a vanished
    // peer gives an error instead of ending the process.
    const ssize_t sent = ::send(descriptor_, line.data() + written, line.size() - written,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      const double remaining = deadline - monotonicSeconds();
      if (remaining <= 0) {
        shutDownOnce();
        return false;
      }
      pollfd entry{descriptor_, POLLOUT, 0};
      if (::poll(&entry, 1, connectionPollMilliseconds(remaining)) < 0 && errno != EINTR) {
        shutDownOnce();
        return false;
      }
      continue;
    }
    shutDownOnce();
    return false;
  }
  return true;
}

void DaemonConnection::shutDownOnce() {
  {
    std::lock_guard guard(stateLock_);
    if (shutDown_) return;
    // Set before the socket is shut down, so a thread woken by that already sees it.
    shutDown_ = true;
  }
  ::shutdown(descriptor_, SHUT_RDWR);
  writesQueued_.notify_all();
}

}  // namespace pelorin
