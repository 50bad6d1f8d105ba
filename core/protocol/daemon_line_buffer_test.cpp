/*
 * Checks how the buffer cuts received bytes into lines, here without a budget, so growth is never
 * refused. The table test sends whole chunk lists through a helper; the other two tests call
 * append and next directly, to look at the state between calls or to drain one large chunk.
 * Results compare by kind and text only, as their equality leaves out hold.
 */
#include "core/protocol/daemon_line_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::daemon_line_buffer_test {
namespace {

using Kind = DaemonReadResult::Kind;

// Feeds the chunks in order and collects every result each one makes.
std::vector<DaemonReadResult> feed(DaemonLineBuffer& buffer,
                                   const std::vector<std::string>& chunks) {
  std::vector<DaemonReadResult> results;
  for (const std::string& chunk : chunks) {
    // One chunk can end several lines, so next runs until it gives none before more bytes go in.
    buffer.append(chunk);
    while (auto result = buffer.next()) results.push_back(*result);
  }
  return results;
}

DaemonReadResult line(std::string text) {
  return DaemonReadResult::line(std::move(text));
}

TEST(DaemonLineBuffer, FramesLines) {
  struct Case {
    const char* name;
    std::int64_t limit;
    std::vector<std::string> chunks;
    std::vector<DaemonReadResult> expected;
  };
  // Take the two over-long lines with limit 2: "abc" has 3 bytes waiting, so tooLong comes before
  // its line feed does. The feed in "\nxyz" only ends the dropped line, and "xyz" is again 3
  // bytes. The last chunk then gives just "z".
  const std::vector<Case> cases = {
      {"one line", 100, {"abc\n"}, {line("abc")}},
      {"split over chunks", 100, {"ab", "c\r", "\n"}, {line("abc")}},
      {"several in one chunk", 100, {"a\nb\r\n\nc"}, {line("a"), line("b"), line("")}},
      {"only the final carriage return goes", 100, {"a\rb\r\r\n"}, {line("a\rb\r")}},
      {"carriage return and line feed alone", 100, {"\r\n"}, {line("")}},
      {"invalid UTF-8 replaced", 100, {"x\xFFy\n"}, {line("x\xEF\xBF\xBDy")}},
      {"exactly the limit waiting", 4, {"abcd"}, {}},
      {"exactly the limit with its line feed", 4, {"abcd\nx\n"}, {line("abcd"), line("x")}},
      {"over the limit with its line feed in the same chunk",
       4,
       {"abcde\nx\n"},
       {DaemonReadResult::tooLong(), line("x")}},
      {"over the limit, line feed in the read that crosses it",
       4,
       {"abc", "defgh\nx\n"},
       {DaemonReadResult::tooLong(), line("x")}},
      {"over-long line once, rest dropped",
       4,
       {"abcde", "fgh", "ij\nkl\n"},
       {DaemonReadResult::tooLong(), line("kl")}},
      {"over-long, then the next line whole",
       4,
       {"abcdef", "\n", "ok\n"},
       {DaemonReadResult::tooLong(), line("ok")}},
      {"two over-long lines",
       2,
       {"abc", "\nxyz", "\nz\n"},
       {DaemonReadResult::tooLong(), DaemonReadResult::tooLong(), line("z")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own buffer: waiting bytes or a line still being dropped would spill into
    // the next case.
    DaemonLineBuffer buffer(c.limit);
    EXPECT_EQ(feed(buffer, c.chunks), c.expected);
  }
}

TEST(DaemonLineBuffer, KeepsWaitingBytesAndDropsDiscardedOnes) {
  DaemonLineBuffer buffer(8);
  buffer.append("one\ntw");
  EXPECT_EQ(buffer.next(), line("one"));
  EXPECT_FALSE(buffer.next());
  EXPECT_EQ(buffer.pendingBytes(), 2u);
  // The 2 waiting bytes and these 10 make 12 with no line feed, over the limit of 8.
  buffer.append("o-and-more");
  EXPECT_EQ(buffer.next(), DaemonReadResult::tooLong());
  EXPECT_TRUE(buffer.isDiscarding());
  EXPECT_EQ(buffer.pendingBytes(), 0u);
  buffer.append(std::string(1000, 'x'));
  EXPECT_FALSE(buffer.next());
  EXPECT_EQ(buffer.pendingBytes(), 0u);  // discarded bytes are not kept
  buffer.append("tail\nnext\n");
  EXPECT_EQ(buffer.next(), line("next"));
  EXPECT_FALSE(buffer.isDiscarding());
}

TEST(DaemonLineBuffer, ManyShortLinesInOneLargeChunk) {
  std::string chunk;
  for (int i = 0; i < 20000; ++i) chunk += std::to_string(i) + "\n";
  DaemonLineBuffer buffer(16);
  buffer.append(chunk);
  int count = 0;
  while (auto result = buffer.next()) {
    // ASSERT ends the test at the first wrong line, where EXPECT could report thousands.
    ASSERT_EQ(*result, line(std::to_string(count)));
    ++count;
  }
  EXPECT_EQ(count, 20000);
}

}  // namespace
}  // namespace pelorin::daemon_line_buffer_test
