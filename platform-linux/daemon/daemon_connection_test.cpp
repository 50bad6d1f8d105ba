#include "platform-linux/daemon/daemon_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/base/file_descriptor.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_connection_test {
namespace {

struct ConnectionPair {
  explicit ConnectionPair(std::int64_t maxLineBytes = 8388608) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::bad_alloc();
    connection =
        DaemonConnection::make(PeerCredentials{42, 1000, 100, std::nullopt}, fds[0], maxLineBytes);
    peer.reset(fds[1]);
  }
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the connection wrote, up to its shut-down.
  std::string readToEnd() const {
    std::string all;
    char chunk[65536];
    for (;;) {
      const ssize_t count = ::read(peer.get(), chunk, sizeof chunk);
      if (count <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(count));
    }
  }

  std::shared_ptr<DaemonConnection> connection;
  FileDescriptor peer;
};

DaemonReadResult line(std::string text) {
  return DaemonReadResult::line(std::move(text));
}

TEST(DaemonConnection, ReadsLines) {
  ConnectionPair pair(16);
  EXPECT_EQ(pair.connection->peerDescription(), "uid 1000, gid 100, pid 42");
  EXPECT_EQ(pair.connection->readLine(0), DaemonReadResult::timeout());
  pair.write("one\r\ntwo\r\r\n\n");
  EXPECT_EQ(pair.connection->readLine(1), line("one"));
  EXPECT_EQ(pair.connection->readLine(0), line("two\r"));
  EXPECT_EQ(pair.connection->readLine(0), line(""));
  pair.write("0123456789abcdef");  // 16 bytes: still waiting
  EXPECT_EQ(pair.connection->readLine(0.2), DaemonReadResult::timeout());
  pair.write("g");  // 17 bytes without a line feed
  EXPECT_EQ(pair.connection->readLine(1), DaemonReadResult::tooLong());
  pair.write(" and more\nnext\n");  // dropped up to the line feed
  EXPECT_EQ(pair.connection->readLine(1), line("next"));
  pair.write("bad \xff byte\nlast\n");
  pair.peer.reset();
  EXPECT_EQ(pair.connection->readLine(1), line("bad \xEF\xBF\xBD byte"));
  EXPECT_EQ(pair.connection->readLine(1), line("last"));
  EXPECT_EQ(pair.connection->readLine(1), DaemonReadResult::closed());
}

TEST(DaemonConnection, WritesInOrderThenShutsDownAfterTheQueue) {
  ConnectionPair pair;
  pair.connection->send("first\n", 64, 10);
  pair.connection->send("second\n", 64, 10);
  pair.connection->closeAfterWrites();
  EXPECT_EQ(pair.readToEnd(), "first\nsecond\n");
  EXPECT_TRUE(pair.connection->isShutDown());
  pair.connection->send("late\n", 64, 10);  // after the shut-down: nothing is written
  pair.connection->shutDown();
}

TEST(DaemonConnection, APeerThatDoesNotReadIsCutOff) {
  {
    // Too many replies waiting: the one over the limit cuts the peer off.
    ConnectionPair pair;
    const std::string big(1 << 20, 'x');
    for (int index = 0; index < 4; ++index) pair.connection->send(big + "\n", 3, 30);
    EXPECT_TRUE(pair.connection->isShutDown());
    EXPECT_EQ(pair.connection->readLine(1), DaemonReadResult::closed());
  }
  {
    // One write that cannot finish in its time.
    ConnectionPair pair;
    pair.connection->send(std::string(1 << 20, 'x') + "\n", 64, 0.3);
    EXPECT_TRUE(testlab::waitUntil([&] { return pair.connection->isShutDown(); }));
  }
}

}  // namespace
}  // namespace pelorin::daemon_connection_test
