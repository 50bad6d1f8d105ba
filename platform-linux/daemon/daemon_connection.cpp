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

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// At most one second per wait, plus one millisecond so that a wait never
// ends just before the deadline.
int connectionPollMilliseconds(double remaining) {
  return static_cast<int>(std::min(1000.0, remaining * 1000.0)) + 1;
}

}  // namespace

std::shared_ptr<DaemonConnection> DaemonConnection::make(PeerCredentials peer, int descriptor,
                                                         std::int64_t maxLineBytes) {
  return std::shared_ptr<DaemonConnection>(
      new DaemonConnection(std::move(peer), descriptor, maxLineBytes));
}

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

DaemonReadResult DaemonConnection::readLine(double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  std::string chunk(65536, '\0');
  for (;;) {
    if (auto result = input_.next()) return *result;
    if (isShutDown()) return DaemonReadResult::closed();
    const double remaining = deadline - monotonicSeconds();
    if (remaining <= 0) return DaemonReadResult::timeout();
    pollfd entry{descriptor_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, connectionPollMilliseconds(remaining));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return DaemonReadResult::closed();
    }
    if (ready == 0) continue;
    const ssize_t received = ::recv(descriptor_, chunk.data(), chunk.size(), 0);
    if (received > 0) {
      input_.append(std::string_view(chunk.data(), static_cast<std::size_t>(received)));
    } else if (received == 0) {
      return DaemonReadResult::closed();
    } else if (errno != EINTR && errno != EAGAIN) {
      return DaemonReadResult::closed();
    }
  }
}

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

void DaemonConnection::closeAfterWrites() {
  std::lock_guard guard(writeLock_);
  queue(QueuedWrite{std::nullopt, 0});
}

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
        writerRunning_ = false;
        return;
      }
    }
    QueuedWrite write = std::move(writes_.front());
    writes_.pop_front();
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

bool DaemonConnection::writeAll(const std::string& line, double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  std::size_t written = 0;
  while (written < line.size()) {
    if (isShutDown()) return false;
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
    shutDown_ = true;
  }
  ::shutdown(descriptor_, SHUT_RDWR);
  writesQueued_.notify_all();
}

}  // namespace pelorin
