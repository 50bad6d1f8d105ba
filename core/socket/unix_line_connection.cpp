/*
 * Cuts the bytes of a stream socket into lines and writes lines back. readLine takes a line from
 * buffer_ if it can, and otherwise checks the limit, the closed flag and the deadline before it
 * waits and appends more bytes. The reader alone touches buffer_ and scanned_, while lock_ guards
 * the two flags that other threads may change.
 */
#include "core/socket/unix_line_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "core/base/utf8.h"
#include "core/socket/sockets.h"

namespace pelorin {

namespace {

constexpr std::size_t kReadChunk = 4096;

using Clock = std::chrono::steady_clock;

double secondsUntil(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

}  // namespace

UnixLineConnection::UnixLineConnection(FileDescriptor socket, std::size_t maxLineBytes)
    : socket_(std::move(socket)), maxLineBytes_(maxLineBytes) {}

UnixLineConnection::~UnixLineConnection() {
  close();
}

bool UnixLineConnection::isClosed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

// Leaves shutDown_ alone, so that a later close() still shuts the socket down.
void UnixLineConnection::markClosed() {
  std::lock_guard guard(lock_);
  closed_ = true;
}

void UnixLineConnection::close() {
  bool wasShutDown = false;
  {
    std::lock_guard guard(lock_);
    wasShutDown = shutDown_;
    closed_ = true;
    shutDown_ = true;
  }
  // Shutting down wakes a blocked reader, while closing could let the descriptor number be reused
  // under it.
  if (!wasShutDown) ::shutdown(socket_.get(), SHUT_RDWR);
}

bool UnixLineConnection::sendLine(std::string_view line) {
  while (!line.empty()) {
    if (isClosed()) return false;
    const ssize_t sent = ::send(socket_.get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      line.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> UnixLineConnection::takeBufferedLine() {
  // Resumes where the last search stopped: after "hel" scanned_ is 3, so once "lo\n" arrives only
  // those three bytes are searched.
  const std::size_t end = buffer_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  if (end > maxLineBytes_) return std::nullopt;  // readLine ends the channel
  std::string_view line(buffer_.data(), end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Must come before the erase, because line points into buffer_.
  std::string text = repairedUTF8(line);
  buffer_.erase(0, end + 1);
  scanned_ = 0;
  return text;
}

std::optional<std::string> UnixLineConnection::readLine(double timeoutSeconds) {
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(Sockets::pollMilliseconds(timeoutSeconds));
  char chunk[kReadChunk];
  while (true) {
    if (auto line = takeBufferedLine()) return line;
    if (buffer_.size() > maxLineBytes_) {
      // Swapping with an empty string gives the large storage back; clear() could keep it.
      std::string().swap(buffer_);
      scanned_ = 0;
      close();
      return std::nullopt;
    }
    if (isClosed()) return std::nullopt;
    // Without this a peer sending steadily but never a line feed could hold the loop past the
    // deadline, as waitReadable reports ready data even with no time left.
    if (Clock::now() > deadline) return std::nullopt;
    if (!Sockets::waitReadable(socket_.get(), secondsUntil(deadline))) return std::nullopt;

    const ssize_t received = ::recv(socket_.get(), chunk, sizeof chunk, 0);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      markClosed();
      return std::nullopt;
    }
    if (received == 0) {
      markClosed();
      if (buffer_.empty()) return std::nullopt;
      // No line feed ended this tail, so a final "\r" counts as text and stays.
      std::string last = repairedUTF8(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return last;
    }
    buffer_.append(chunk, static_cast<std::size_t>(received));
  }
}

}  // namespace pelorin
