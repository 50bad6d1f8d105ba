/*
 * Checks the splitter with a limit of 8 bytes and the output on real pipes. split feeds the chunks
 * one by one, finishes, and returns both the lines handed on and the bytes written as tooLarge
 * answers, so each case can compare the two. The output test covers a write larger than the pipe
 * and the lasting effect of a failure.
 */
#include "agent/session/request_line_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/protocol/agent_framing.h"
#include "agent/session/agent_output.h"

namespace pelorin::request_line_reader_test {
namespace {

// The output's bytes, read back from a pipe.
class CapturedOutput {
 public:
  CapturedOutput() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_ = ends[0];
    write_ = ends[1];
    output = std::make_unique<AgentOutput>(write_);
  }
  ~CapturedOutput() {
    ::close(read_);
    if (write_ >= 0) ::close(write_);
  }
  // The write end is closed first, since the loop ends only at end of file. Nothing can be written
  // through output after this.
  std::string take() {
    ::close(write_);
    write_ = -1;
    std::string all;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(read_, buffer, sizeof buffer)) > 0) all.append(buffer, count);
    return all;
  }
  std::unique_ptr<AgentOutput> output;

 private:
  int read_ = -1;
  int write_ = -1;
};

struct Split {
  std::vector<std::string> lines;
  std::string written;
};

// Splits the chunks with a line limit of 8 bytes.
Split split(const std::vector<std::string>& chunks) {
  CapturedOutput captured;
  Split result;
  RequestLineSplitter splitter(8, captured.output.get(),
                               [&](std::string line) { result.lines.push_back(std::move(line)); });
  // Each chunk stands for one read, so a case can split a line at any byte.
  for (const std::string& chunk : chunks) splitter.feed(chunk.data(), chunk.size());
  splitter.finish();
  result.written = captured.take();
  return result;
}

TEST(RequestLineSplitter, CutsLinesAndPassesOverLongOnes) {
  const std::string tooLarge = AgentFraming::tooLargeLine();
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    int tooLargeReplies;
  };
  // The limit counts the bytes before the line feed, the carriage return among them: 12345678 and
  // a CR make nine and are passed over. 1234567890abcdefgh, spread over four chunks, crosses it in
  // the second and is still answered once.
  const Case cases[] = {
      {"exactly the limit", {"12345678\nnext\n"}, {"12345678", "next"}, 0},
      {"one byte past it", {"123456789\nnext\n"}, {"next"}, 1},
      {"a carriage return counts", {"12345678\r\nnext\n"}, {"next"}, 1},
      {"over-long across reads", {"12345", "67890", "abcdef", "gh\nok\n"}, {"ok"}, 1},
      {"input ends inside one", {"ok\n123456789abc"}, {"ok"}, 1},
      {"CR LF loses the CR", {"a\rb\r\n"}, {"a\rb"}, 0},
      {"empty lines are handed on", {"\n\r\n"}, {"", ""}, 0},
      {"a last line without LF", {"a\nlast"}, {"a", "last"}, 0},
      {"line split over reads", {"ab", "c\n"}, {"abc"}, 0},
      {"invalid UTF-8 is replaced",
       {"a\xff\x62\n"},
       {"a\xEF\xBF\xBD"
        "b"},
       0},
      {"two over-long lines", {"123456789\n123456789\n"}, {}, 2},
  };
  for (const Case& c : cases) {
    const Split result = split(c.chunks);
    EXPECT_EQ(result.lines, c.lines) << c.name;
    std::string replies;
    // The exact bytes are compared, so a missing or a second answer for one line fails the case.
    for (int i = 0; i < c.tooLargeReplies; ++i) replies += tooLarge;
    EXPECT_EQ(result.written, replies) << c.name;
  }
}

TEST(AgentOutput, WritesWholeLinesAndStaysBrokenAfterAFailure) {
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  AgentOutput output(ends[1]);
  // An empty line needs no system call and counts as written while the output is whole.
  EXPECT_TRUE(output.write(""));

  // Longer than the pipe holds: written in several pieces while read.
  const std::string big(1 << 20, 'x');
  std::string received;
  // The write would block for good once the pipe is full, so another thread must read meanwhile.
  // It stops by size, because the write end stays open and no end of file comes.
  std::thread reader([&] {
    char buffer[65536];
    while (received.size() < big.size()) {
      const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, count);
    }
  });
  EXPECT_TRUE(output.write(big));
  reader.join();
  EXPECT_EQ(received, big);

  ::close(ends[0]);
  // With the read end closed the write fails with EPIPE; the ignored SIGPIPE keeps the process
  // alive to see it.
  EXPECT_FALSE(output.write("lost\n"));
  EXPECT_TRUE(output.broken());
  // The same empty line that succeeded above now fails, because broken_ is checked before anything
  // else.
  EXPECT_FALSE(output.write(""));
  ::close(ends[1]);
}

}  // namespace
}  // namespace pelorin::request_line_reader_test
