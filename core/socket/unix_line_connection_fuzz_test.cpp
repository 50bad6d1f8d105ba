#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base/utf8.h"
#include "core/socket/unix_line_connection.h"

namespace pelorin::unix_line_connection_fuzz_test {
namespace {

// What the channel must return for a stream that ends after `bytes`.
std::vector<std::string> expectedLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(repairedUTF8(line));
    start = end + 1;
  }
  if (start < bytes.size()) lines.push_back(repairedUTF8(bytes.substr(start)));
  return lines;
}

// Random bytes that favour the interesting ones: line ends, carriage
// returns, broken and whole UTF-8 sequences.
std::string randomStream(std::mt19937& random) {
  static const std::vector<std::string> pieces{"\n",   "\r",        "\r\n",     "\xFF",
                                               "\xC3", "\xC3\xA9",  "\xE2\x82", "\xF0\x9F\x98\x80",
                                               "a",    "{\"x\":1}", ""};
  std::uniform_int_distribution<int> length(0, 60);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  for (int i = length(random); i > 0; --i) {
    if (kind(random) == 0) {
      bytes += static_cast<char>(byte(random));
    } else {
      bytes += pieces[pick(random)];
    }
  }
  return bytes;
}

TEST(UnixLineConnectionFuzz, RandomStreamsInRandomChunksGiveTheExpectedLines) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = randomStream(random);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UnixLineConnection connection{FileDescriptor(fds[0])};
    FileDescriptor peer(fds[1]);

    // Written in random pieces, each read as soon as it arrives, so that
    // lines and carriage returns are split at every possible place.
    std::vector<std::string> lines;
    std::uniform_int_distribution<std::size_t> chunk(1, 8);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t count = std::min(chunk(random), bytes.size() - at);
      ASSERT_EQ(::write(peer.get(), bytes.data() + at, count), static_cast<ssize_t>(count));
      at += count;
      while (auto line = connection.readLine(0.001)) lines.push_back(*line);
    }
    peer.reset();
    while (auto line = connection.readLine(1)) lines.push_back(*line);

    ASSERT_EQ(lines, expectedLines(bytes)) << "round " << round;
    ASSERT_TRUE(connection.isClosed());
  }
}

}  // namespace
}  // namespace pelorin::unix_line_connection_fuzz_test
