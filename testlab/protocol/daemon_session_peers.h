#pragma once

// Helpers shared by the protocol tests: connections for DaemonSessions (in
// memory and over a socket pair), the client end of a socket pair, and a
// request handler with a small vocabulary. Test code only.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/daemon_client_connection.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/daemon_line_buffer.h"
#include "core/protocol/daemon_request_handler.h"

namespace pelorin::testlab {

// A connection whose input is a script of read results; what the session
// sends is kept. When the script runs out, reads report `closed`.
class ScriptedConnection : public DaemonClientConnection {
 public:
  explicit ScriptedConnection(std::deque<DaemonReadResult> script = {}, std::uint32_t uid = 1000)
      : uid_(uid), script_(std::move(script)) {}

  std::string peerDescription() const override {
    return "uid " + std::to_string(uid_) + ", gid 1000";
  }
  std::uint32_t peerUID() const override { return uid_; }

  DaemonReadResult readLine(double) override {
    std::lock_guard guard(lock_);
    if (script_.empty()) return whenEmpty_;
    DaemonReadResult next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  void send(std::string line, std::int64_t, double) override {
    std::lock_guard guard(lock_);
    if (!ended_) sent_.push_back(std::move(line));
  }
  void closeAfterWrites() override {
    std::lock_guard guard(lock_);
    closedAfterWrites_ = true;
    ended_ = true;
  }
  void shutDown() override {
    std::lock_guard guard(lock_);
    shutDown_ = true;
    ended_ = true;
  }

  void setWhenEmpty(DaemonReadResult result) { whenEmpty_ = std::move(result); }
  std::vector<std::string> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  bool wasShutDown() const {
    std::lock_guard guard(lock_);
    return shutDown_;
  }
  bool wasClosedAfterWrites() const {
    std::lock_guard guard(lock_);
    return closedAfterWrites_;
  }

 private:
  const std::uint32_t uid_;
  mutable std::mutex lock_;
  std::deque<DaemonReadResult> script_;
  DaemonReadResult whenEmpty_ = DaemonReadResult::closed();
  std::vector<std::string> sent_;
  bool closedAfterWrites_ = false;
  bool shutDown_ = false;
  bool ended_ = false;
};

// Writes every byte of `bytes` to a blocking socket; false on failure.
inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// Reads lines from a socket through a DaemonLineBuffer. Returns `closed` at
// the end of the stream and `timeout` when nothing complete came in time.
inline DaemonReadResult readFramedLine(int fd, DaemonLineBuffer& buffer, double timeoutSeconds) {
  while (true) {
    if (auto ready = buffer.next()) return *ready;
    pollfd waiting{fd, POLLIN, 0};
    const int polled = ::poll(&waiting, 1, static_cast<int>(timeoutSeconds * 1000));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return DaemonReadResult::timeout();
    char chunk[65536];
    const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return DaemonReadResult::closed();
    buffer.append(std::string_view(chunk, static_cast<std::size_t>(count)));
  }
}

// The daemon's end of a socket pair: what the socket server's connection
// does, with writes made at once under a lock.
class SocketConnection : public DaemonClientConnection {
 public:
  SocketConnection(int fd, std::int64_t maxLineBytes) : fd_(fd), buffer_(maxLineBytes) {}
  ~SocketConnection() override { ::close(fd_); }

  std::string peerDescription() const override { return "uid 1000, gid 1000"; }
  std::uint32_t peerUID() const override { return 1000; }
  DaemonReadResult readLine(double timeoutSeconds) override {
    return readFramedLine(fd_, buffer_, timeoutSeconds);
  }
  void send(std::string line, std::int64_t, double) override {
    std::lock_guard guard(writeLock_);
    if (!ended_) writeAll(fd_, line);
  }
  void closeAfterWrites() override { shutDown(); }  // writes are already done
  void shutDown() override {
    std::lock_guard guard(writeLock_);
    if (ended_) return;
    ended_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  DaemonLineBuffer buffer_;
  std::mutex writeLock_;
  bool ended_ = false;
};

// The client's end of a socket pair.
class TestClient {
 public:
  explicit TestClient(int fd) : fd_(fd) {}
  ~TestClient() { ::close(fd_); }

  void send(std::string_view bytes) { ASSERT_TRUE(writeAll(fd_, bytes)); }
  void sendLine(std::string_view line) { send(std::string(line) + "\n"); }

  // The next line the daemon wrote, as it was written (with its line feed);
  // none when the stream ended or nothing came within the time.
  std::optional<std::string> rawLine(double timeoutSeconds = 10) {
    DaemonReadResult result = readFramedLine(fd_, buffer_, timeoutSeconds);
    if (result.kind != DaemonReadResult::Kind::line) return std::nullopt;
    return result.text + "\n";
  }
  std::optional<DaemonFrame> frame(double timeoutSeconds = 10) {
    auto line = rawLine(timeoutSeconds);
    if (!line) return std::nullopt;
    return DaemonFraming::decodeFrame(line->substr(0, line->size() - 1));
  }
  // True when the daemon closed its end (after any lines still unread are
  // taken and counted in `unread`).
  bool closedByDaemon(int* unread = nullptr, double timeoutSeconds = 10) {
    int lines = 0;
    while (true) {
      DaemonReadResult result = readFramedLine(fd_, buffer_, timeoutSeconds);
      if (result.kind == DaemonReadResult::Kind::line) {
        ++lines;
        continue;
      }
      if (unread) *unread = lines;
      return result.kind == DaemonReadResult::Kind::closed;
    }
  }

 private:
  int fd_;
  DaemonLineBuffer buffer_{1 << 30};
};

// Both ends of a fresh socket pair.
struct SocketPair {
  std::shared_ptr<SocketConnection> daemon;
  std::unique_ptr<TestClient> client;
};

inline SocketPair makeSocketPair(std::int64_t maxLineBytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    ADD_FAILURE() << "socketpair failed";
  return {std::make_shared<SocketConnection>(fds[0], maxLineBytes),
          std::make_unique<TestClient>(fds[1])};
}

// A handler with a tiny vocabulary, in the JSON form of the real requests:
// "hello" and "snapshot" (served while stopping) and "setEnabled" are
// answered at once; "probe" waits until the test answers it with answerOne.
// Anything else is a request it does not know.
class TestHandler : public DaemonRequestHandler {
 public:
  std::optional<DaemonRequest> decode(const JSONValue& body, std::uint32_t) override {
    static const std::set<std::string> known = {"hello", "snapshot", "setEnabled", "probe"};
    std::string kind;
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (!known.contains(it.key())) continue;
      if (!kind.empty() || !it->is_object()) return std::nullopt;
      kind = it.key();
    }
    if (kind.empty()) return std::nullopt;
    DaemonRequest request;
    request.servedWhileStopping = kind == "hello" || kind == "snapshot";
    request.start = [this, kind](DaemonReply reply) {
      std::lock_guard guard(lock_);
      calls_.push_back(kind);
      if (kind == "probe") {
        waiting_.push_back(std::move(reply));
        changed_.notify_all();
        return;
      }
      JSONValue response = JSONValue::object();
      response[kind == "setEnabled" ? "ok" : kind] = JSONValue::object();
      reply(std::move(response));
    };
    return request;
  }

  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

  // Waits until `count` probes are waiting for their answer.
  bool waitForWaiting(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10),
                             [&] { return waiting_.size() >= count; });
  }

  // Answers the oldest waiting probe with {"probe":{"_0":{}}}.
  void answerOne() {
    DaemonReply reply;
    {
      std::lock_guard guard(lock_);
      ASSERT_FALSE(waiting_.empty());
      reply = std::move(waiting_.front());
      waiting_.pop_front();
    }
    JSONValue response = JSONValue::object();
    response["probe"]["_0"] = JSONValue::object();
    reply(std::move(response));
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::deque<DaemonReply> waiting_;
};

}  // namespace pelorin::testlab
