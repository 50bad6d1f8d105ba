#include "platform-linux/daemon/daemon_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/base/file_descriptor.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_connection_test {
namespace {

struct ConnectionPair {
  explicit ConnectionPair(std::int64_t maxLineBytes = 8388608,
                          DaemonConnection::InputLimits limits = {}) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::bad_alloc();
    connection = DaemonConnection::make(PeerCredentials{42, 1000, 100, std::nullopt}, fds[0],
                                        maxLineBytes, std::move(limits));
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

// Reads until something other than a time-out comes, at most `rounds` reads.
DaemonReadResult readPastTimeouts(DaemonConnection& connection, int rounds = 20) {
  DaemonReadResult result;
  for (int round = 0; round < rounds; ++round) {
    result = connection.readLine(1);
    if (result.kind != DaemonReadResult::Kind::timeout) return result;
  }
  return result;
}

TEST(DaemonConnection, ALineThatDoesNotEndInTimeClosesTheConnection) {
  ConnectionPair pair(8388608, {0.3, nullptr});
  pair.write("\n\n{\"id\":1}\n");
  EXPECT_EQ(pair.connection->readLine(1), line(""));
  EXPECT_EQ(pair.connection->readLine(1), line(""));
  EXPECT_EQ(pair.connection->readLine(1), line("{\"id\":1}"));
  pair.write("{\"id\":");  // and no more
  EXPECT_EQ(readPastTimeouts(*pair.connection), DaemonReadResult::closed());
  EXPECT_TRUE(pair.connection->isShutDown());
  EXPECT_EQ(pair.readToEnd(), "");
}

// Writes bytes to a peer socket on a thread of its own (the socket's buffer
// is smaller than they are); ends when all are written or the socket closes.
class PeerWriter {
 public:
  PeerWriter(const FileDescriptor& peer, std::string bytes)
      : thread_([fd = peer.get(), bytes = std::move(bytes)] {
          std::size_t written = 0;
          while (written < bytes.size()) {
            const ssize_t count =
                ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (count <= 0) return;
            written += static_cast<std::size_t>(count);
          }
        }) {}
  ~PeerWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(DaemonConnection, LongLinesShareOneBudgetAndShortLinesNeverWait) {
  // Room for one long line of up to 1 MiB and a half.
  auto budget = std::make_shared<DaemonLineBudget>(1536 * 1024);
  ConnectionPair hog(1 << 20, {0, budget});
  ConnectionPair other(1 << 20, {0, budget});
  // A line that never ends, read on a thread of its own.
  PeerWriter hogWriter(hog.peer, std::string(900 * 1024, '['));
  DaemonReadResult hogResult;
  std::thread hogReader([&] { hogResult = readPastTimeouts(*hog.connection, 30); });
  ASSERT_TRUE(testlab::waitUntil([&] { return budget->taken() == (1 << 20); }));

  // A short request is served from the connection's own bytes.
  other.write("{\"id\":2}\n");
  EXPECT_EQ(other.connection->readLine(1), line("{\"id\":2}"));
  // A long one waits while the budget is used up...
  const std::string longLine(300 * 1024, 'x');
  PeerWriter otherWriter(other.peer, longLine + "\n");
  EXPECT_EQ(other.connection->readLine(0.5), DaemonReadResult::timeout());
  EXPECT_LE(budget->taken(), budget->limit());
  // ...and reads on once the hog is gone and its bytes are given back.
  hog.connection->shutDown();
  hogReader.join();
  EXPECT_EQ(hogResult, DaemonReadResult::closed());
  DaemonReadResult result = readPastTimeouts(*other.connection);
  EXPECT_EQ(result.kind, DaemonReadResult::Kind::line);
  EXPECT_EQ(result.text.size(), longLine.size());
  EXPECT_GT(budget->taken(), 0);  // the line holds its bytes while it is read
  result = {};
  EXPECT_EQ(budget->taken(), 0);
}

TEST(DaemonConnection, LargeLinesAreHandedOnOneAtATime) {
  std::atomic<int> largeLinesDone{0};
  // Room for two long lines of the daemon's length.
  auto budget = std::make_shared<DaemonLineBudget>(16 << 20, [&] { largeLinesDone += 1; });
  ConnectionPair first(8388608, {0, budget});
  ConnectionPair second(8388608, {0, budget});
  const std::string large(200 * 1024, 'x');
  PeerWriter firstWriter(first.peer, large + "\nsmall\n");
  PeerWriter secondWriter(second.peer, large + "\n");
  DaemonReadResult held = readPastTimeouts(*first.connection);
  ASSERT_EQ(held.text.size(), large.size());
  // A small line is not held up by it.
  EXPECT_EQ(first.connection->readLine(1), line("small"));
  std::atomic<bool> secondRead{false};
  std::thread reader([&] {
    const DaemonReadResult next = readPastTimeouts(*second.connection);
    secondRead = next.text.size() == large.size();
  });
  EXPECT_FALSE(
      testlab::waitUntil([&] { return secondRead.load(); }, std::chrono::milliseconds(500)));
  held = {};
  EXPECT_TRUE(testlab::waitUntil([&] { return secondRead.load(); }));
  reader.join();
  EXPECT_EQ(largeLinesDone, 2);
  EXPECT_EQ(budget->taken(), 0);
}

}  // namespace
}  // namespace pelorin::daemon_connection_test
