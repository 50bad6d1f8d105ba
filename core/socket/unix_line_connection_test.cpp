/*
 * Drives the line connection over a socket pair: the connection owns one end and the test plays
 * the peer with raw reads and writes on the other. The reading tests cover splitting, joining, the
 * length limit and time-outs; the rest cover sending, closing and use from several threads. Where
 * a write may fill the socket's buffer, it runs on its own thread so that the test can read
 * meanwhile.
 */
#include "core/socket/unix_line_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::unix_line_connection_test {
namespace {

using namespace std::chrono_literals;

// A connection over one end of a socket pair; the test holds the other end.
struct Pair {
  explicit Pair(std::size_t maxLineBytes = UnixLineConnection::kDefaultMaxLineBytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair");
    connection = std::make_unique<UnixLineConnection>(FileDescriptor(fds[0]), maxLineBytes);
    peer.reset(fds[1]);
  }
  void write(std::string_view bytes) const {
    // One write must take all the bytes. A failed ASSERT leaves just this method, not the calling
    // test.
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string readAvailable() const {
    std::string out;
    char chunk[4096];
    while (true) {
      // Does not block, so it collects what has already arrived and stops when the socket is empty
      // or at its end.
      const ssize_t count = ::recv(peer.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (count <= 0) return out;
      out.append(chunk, static_cast<std::size_t>(count));
    }
  }

  std::unique_ptr<UnixLineConnection> connection;
  FileDescriptor peer;
};

std::vector<std::optional<std::string>> readLines(LineChannel& channel, int count) {
  std::vector<std::optional<std::string>> lines;
  // Empty results are recorded rather than ending the loop, so that a test can state where the
  // stream must stop giving lines.
  for (int i = 0; i < count; ++i) lines.push_back(channel.readLine(1));
  return lines;
}

// Each row ends with an empty result, so it also proves that no extra line follows. In "a\r\r\n"
// one "\r" belongs to the line end and the other stays as text. Each invalid byte turns into one
// replacement character, EF BF BD.
TEST(UnixLineConnectionRead, SplitsLinesAndDropsOneCarriageReturn) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::optional<std::string>> lines;  // after the stream ends
  } cases[] = {
      {"crlf and lf", "a\r\nb\n", {"a", "b", std::nullopt}},
      {"one cr only", "a\r\r\n", {"a\r", std::nullopt}},
      {"cr inside", "a\rb\n", {"a\rb", std::nullopt}},
      {"empty lines", "\n\r\n\n", {"", "", "", std::nullopt}},
      {"unterminated tail", "a\nrest", {"a", "rest", std::nullopt}},
      {"tail keeps its cr", "a\nrest\r", {"a", "rest\r", std::nullopt}},
      {"nothing", "", {std::nullopt}},
      {"invalid utf-8",
       "ok\xFF\xFEz\n\xC3\xA9\n",
       {"ok\xEF\xBF\xBD\xEF\xBF\xBDz", "\xC3\xA9", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    pair.write(c.bytes);
    // Closing the peer before reading makes the last read meet the end of the stream instead of
    // waiting out its second.
    pair.peer.reset();
    EXPECT_EQ(readLines(*pair.connection, static_cast<int>(c.lines.size())), c.lines);
    EXPECT_TRUE(pair.connection->isClosed());
  }
}

TEST(UnixLineConnectionRead, JoinsLinesSplitAcrossWrites) {
  Pair pair;
  std::thread writer([&] {
    // The cuts fall inside a word and between "\r" and "\n", so a "\r" at the end of one piece
    // must wait for the next piece before it can be judged.
    for (const char* piece : {"hel", "lo\r", "\nwor", "ld\n"}) {
      pair.write(piece);
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_EQ(pair.connection->readLine(5), "hello");
  EXPECT_EQ(pair.connection->readLine(5), "world");
  writer.join();
}

TEST(UnixLineConnectionRead, LongLineOverManyChunks) {
  Pair pair;
  // With the line feed this is 100,001 bytes, which takes at least 25 reads of 4096.
  const std::string line(100'000, 'x');
  std::thread writer([&] { pair.write(line + "\n"); });
  EXPECT_EQ(pair.connection->readLine(5), line);
  writer.join();
}

// Writes what it can of `bytes` to the peer end; stops when the other end
// no longer reads.
void writeWhatFits(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // An error here is expected once the connection has shut down, so it ends the writing without
    // failing the test.
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// The limit counts the bytes before the line feed: 65,536 of them still make a line, 65,537 end
// the channel, and the "b" behind them is lost. Without a line feed the channel ends as soon as
// more than 65,536 bytes are buffered, whatever is still to come.
TEST(UnixLineConnectionRead, ALineBeyondTheLimitEndsTheChannel) {
  constexpr std::size_t kLimit = 64 * 1024;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::optional<std::string>> lines;
    bool closed;  // after those lines
  } cases[] = {
      {"a line of the limit",
       "a\n" + std::string(kLimit, 'x') + "\nb\n",
       {"a", std::string(kLimit, 'x'), "b"},
       false},
      {"one byte more", "a\n" + std::string(kLimit + 1, 'x') + "\nb\n", {"a", std::nullopt}, true},
      {"no line feed at all", std::string(4 * kLimit, '['), {std::nullopt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(kLimit);
    std::thread writer([&] {
      writeWhatFits(pair.peer.get(), c.bytes);
      ::shutdown(pair.peer.get(), SHUT_WR);
    });
    for (const std::optional<std::string>& expected : c.lines)
      EXPECT_EQ(pair.connection->readLine(10), expected);
    EXPECT_EQ(pair.connection->isClosed(), c.closed);
    // Closing before the join frees a writer still blocked on a full socket, since its send then
    // fails.
    pair.connection->close();
    writer.join();
  }
}

TEST(UnixLineConnectionRead, TimeOutLeavesTheChannelOpen) {
  Pair pair;
  pair.write("partial");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pair.connection->readLine(0.1), std::nullopt);
  // Not a full 100 ms: the time left is cut to whole milliseconds, so the wait can be 99 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_FALSE(pair.connection->isClosed());
  // The first part must have stayed in the buffer through the time-out for the two to join.
  pair.write(" line\n");
  EXPECT_EQ(pair.connection->readLine(1), "partial line");
}

TEST(UnixLineConnectionRead, NegativeTimeOutStillReturnsBufferedLines) {
  Pair pair;
  pair.write("a\nb\n");
  EXPECT_EQ(pair.connection->readLine(1), "a");
  // The first read took both lines from the socket, so "b" comes from the buffer, which is looked
  // at before the deadline.
  EXPECT_EQ(pair.connection->readLine(-1), "b");
  EXPECT_EQ(pair.connection->readLine(-1), std::nullopt);
  EXPECT_FALSE(pair.connection->isClosed());
}

TEST(UnixLineConnection, CloseKeepsBufferedLinesAndRefusesSends) {
  Pair pair;
  pair.write("first\nsecond\n");
  EXPECT_EQ(pair.connection->readLine(1), "first");
  pair.connection->close();
  EXPECT_TRUE(pair.connection->isClosed());
  // This line was buffered before the close; readLine checks the closed flag only after the
  // buffer.
  EXPECT_EQ(pair.connection->readLine(1), "second");
  EXPECT_EQ(pair.connection->readLine(1), std::nullopt);
  EXPECT_FALSE(pair.connection->sendLine("late\n"));
  char c;
  // The connection object still exists here, so it is the shutdown, not the release of the
  // descriptor, that the peer notices.
  EXPECT_EQ(::read(pair.peer.get(), &c, 1), 0) << "the peer sees the end of the stream";
}

TEST(UnixLineConnection, SendWritesBytesUnchanged) {
  Pair pair;
  EXPECT_TRUE(pair.connection->sendLine("{\"a\":1}\n"));
  // An empty text needs no system call and counts as fully written.
  EXPECT_TRUE(pair.connection->sendLine(""));
  EXPECT_TRUE(pair.connection->sendLine("no newline added"));
  EXPECT_EQ(pair.readAvailable(), "{\"a\":1}\nno newline added");
}

TEST(UnixLineConnection, SendToAVanishedPeerFailsWithoutASignal) {
  Pair pair;
  pair.peer.reset();
  // MSG_NOSIGNAL turns the broken pipe into an error; without it SIGPIPE would by default end the
  // test process.
  EXPECT_FALSE(pair.connection->sendLine("hello\n"));
  EXPECT_FALSE(pair.connection->isClosed()) << "a failed send does not close the channel";
}

TEST(UnixLineConnection, CloseFromAnotherThreadWakesABlockedReader) {
  Pair pair;
  // Starts with a value, so that the empty result can only come from readLine.
  std::optional<std::string> result = "unset";
  std::thread reader([&] { result = pair.connection->readLine(30); });
  // Gives the reader time to block in its wait before the close.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  pair.connection->close();
  reader.join();
  // Well below the reader's 30 s, so a reader that merely timed out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(pair.connection->isClosed());
}

TEST(UnixLineConnection, CloseIsSafeTwiceAndFromManyThreads) {
  Pair pair;
  std::vector<std::thread> closers;
  for (int i = 0; i < 8; ++i) closers.emplace_back([&] { pair.connection->close(); });
  for (auto& closer : closers) closer.join();
  pair.connection->close();
  EXPECT_TRUE(pair.connection->isClosed());
  // The destructor calls close() once more, which by then does nothing.
  pair.connection.reset();  // the descriptor is released once, here
}

// The peer echoes what it gets, so the 200 lines must come back whole and in order while sending
// and reading overlap on one connection.
TEST(UnixLineConnection, SendsFromOneThreadWhileAnotherReads) {
  Pair pair;
  std::thread echo([&] {
    std::string pending;
    char chunk[256];
    while (true) {
      const ssize_t count = ::read(pair.peer.get(), chunk, sizeof chunk);
      if (count <= 0) return;
      [[maybe_unused]] auto written =
          ::write(pair.peer.get(), chunk, static_cast<std::size_t>(count));
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) pair.connection->sendLine("line " + std::to_string(i) + "\n");
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(pair.connection->readLine(5), "line " + std::to_string(i));
  }
  sender.join();
  // Ends the echo thread's blocking read with an end of stream; joining it first would wait
  // forever.
  pair.connection->close();
  echo.join();
}

}  // namespace
}  // namespace pelorin::unix_line_connection_test
