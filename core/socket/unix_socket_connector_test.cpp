/*
 * Runs the connector against real Unix sockets in a temporary directory of each test's own.
 * listenAt plays the daemon, pathOfLength builds paths at the length limit, and fillQueue uses up
 * a listener's backlog so that the retry loop comes into play. The cases cover a line exchange,
 * the path limit, immediate refusals, and a full queue that either stays full or is drained by a
 * second thread.
 */
#include "core/socket/unix_socket_connector.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/socket/sockets.h"
#include "testlab/temp_directory.h"

namespace pelorin::unix_socket_connector_test {
namespace {

using namespace std::chrono_literals;
using testlab::TempDirectory;

// A listening Unix socket at `path`.
FileDescriptor listenAt(const std::string& path, int backlog = 8) {
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = Sockets::unixAddress(path).value();
  // Binding creates the socket file, so the path must not exist yet.
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  EXPECT_EQ(::listen(listener.get(), backlog), 0);
  return listener;
}

// A path of exactly `length` bytes inside the directory.
std::string pathOfLength(const TempDirectory& directory, std::size_t length) {
  std::string path = directory.path().string() + "/";
  // The length must be at least that of the directory with its slash, since the subtraction is
  // unsigned and would wrap. With a 20-byte prefix, 107 gives 87 letters.
  path += std::string(length - path.size(), 's');
  return path;
}

TEST(UnixSocketConnector, TalksLinesWithAListener) {
  TempDirectory directory;
  const std::string path = directory.file("daemon.sock");
  FileDescriptor listener = listenAt(path);
  UnixSocketConnector connector;
  // The kernel completes the connection into the listener's backlog before anyone accepts it, so
  // one thread can play both sides in turn.
  std::shared_ptr<LineChannel> channel = connector.connect(path);
  ASSERT_TRUE(channel);
  FileDescriptor server(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());
  ASSERT_TRUE(channel->sendLine("ping\n"));
  // Zeroed, so the five bytes read below end in a zero and compare as a C string.
  char buffer[16] = {};
  ASSERT_EQ(::read(server.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "ping\n");
  // The reply ends in CR LF, and readLine must drop both characters.
  ASSERT_EQ(::write(server.get(), "pong\r\n", 6), 6);
  EXPECT_EQ(channel->readLine(2), "pong");
}

TEST(UnixSocketConnector, A107BytePathConnectsAnd108BytesIsRefused) {
  TempDirectory directory;
  const std::string path107 = pathOfLength(directory, 107);
  FileDescriptor listener = listenAt(path107);
  // Nothing accepts these two connections; they fit in the backlog of 8. The second takes the
  // timed branch with the same path.
  EXPECT_TRUE(UnixSocketConnector::connect(path107, std::nullopt));
  EXPECT_TRUE(UnixSocketConnector::connect(path107, 1.0));

  // No socket is bound here, because the length alone must cause the refusal: 108 bytes leave no
  // room for the terminating zero in sun_path.
  const std::string path108 = pathOfLength(directory, 108);
  try {
    UnixSocketConnector::connect(path108, std::nullopt);
    FAIL() << "connected through a 108-byte path";
  } catch (const Sockets::Failure& failure) {
    EXPECT_EQ(failure, Sockets::Failure("path", ENAMETOOLONG));
    EXPECT_EQ(failure.text(), "path: File name too long");
  }
  // The one-argument form reports the same failure as null instead of throwing.
  EXPECT_EQ(UnixSocketConnector().connect(path108), nullptr);
}

TEST(UnixSocketConnector, NobodyListeningFailsAtOnceEvenWithATimeOut) {
  TempDirectory directory;
  const std::string missing = directory.file("missing.sock");
  const std::string stale = directory.file("stale.sock");
  {
    // Bound but never put into the listening state, which makes a later connect fail with
    // ECONNREFUSED rather than ENOENT.
    FileDescriptor bound(::socket(AF_UNIX, SOCK_STREAM, 0));
    const auto address = Sockets::unixAddress(stale).value();
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }  // the file stays, nobody listens
  const struct {
    std::string path;
    int code;
  } cases[] = {{missing, ENOENT}, {stale, ECONNREFUSED}};
  for (const auto& c : cases) {
    // Each path is tried in blocking mode and with 5 s. Failing within 2 s shows that the timed
    // branch did not keep retrying on these errors.
    for (std::optional<double> timeout : {std::optional<double>(), std::optional<double>(5.0)}) {
      const auto start = std::chrono::steady_clock::now();
      try {
        UnixSocketConnector::connect(c.path, timeout);
        ADD_FAILURE() << "connected to " << c.path;
      } catch (const Sockets::Failure& failure) {
        EXPECT_EQ(failure, Sockets::Failure("connect " + c.path, c.code)) << failure.text();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
  }
}

// Fills the listener's queue so that further non-blocking connects get EAGAIN.
std::vector<FileDescriptor> fillQueue(const std::string& path) {
  std::vector<FileDescriptor> waiting;
  const auto address = Sockets::unixAddress(path).value();
  // The bound of 64 ends the loop with a test failure if the queue accepts everything, instead of
  // looping for ever.
  for (int i = 0; i < 64; ++i) {
    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    // A blocking socket would hang here once the queue is full; SOCK_NONBLOCK turns that into
    // EAGAIN. The refused client is not added, so the result's size is the number of queued
    // connections.
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      EXPECT_EQ(errno, EAGAIN);
      return waiting;
    }
    waiting.push_back(std::move(client));
  }
  ADD_FAILURE() << "the queue never filled";
  return waiting;
}

TEST(UnixSocketConnector, FullQueueTimesOutWithETIMEDOUT) {
  TempDirectory directory;
  const std::string path = directory.file("busy.sock");
  // A backlog of 0 keeps the queue as short as possible; Linux still lets one connection wait,
  // which fillQueue then uses up.
  FileDescriptor listener = listenAt(path, 0);
  auto waiting = fillQueue(path);
  const auto start = std::chrono::steady_clock::now();
  try {
    UnixSocketConnector::connect(path, 0.2);
    FAIL() << "connected past a full queue";
  } catch (const Sockets::Failure& failure) {
    EXPECT_EQ(failure, Sockets::Failure("connect " + path, ETIMEDOUT));
  }
  // The bound is 10 ms below the requested 200 ms, as slack for rounding. A connector that gave up
  // on the first EAGAIN would return far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST(UnixSocketConnector, FullQueueRetriesUntilThereIsRoom) {
  TempDirectory directory;
  const std::string path = directory.file("busy.sock");
  FileDescriptor listener = listenAt(path, 0);
  auto waiting = fillQueue(path);
  std::thread acceptor([&] {
    // The delay keeps the queue full for about five retry pauses of 20 ms, well inside the 5 s
    // time-out.
    std::this_thread::sleep_for(100ms);
    // Runs one time more than there are queued clients: the extra accept takes the connector's own
    // connection. With one client waiting, it accepts twice, so the join below also waits for the
    // connector to get in.
    for (std::size_t i = 0; i <= waiting.size(); ++i) {
      FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
    }
  });
  auto channel = UnixSocketConnector::connect(path, 5.0);
  acceptor.join();
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel->isClosed());
}

}  // namespace
}  // namespace pelorin::unix_socket_connector_test
