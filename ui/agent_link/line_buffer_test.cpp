/*
 * Checks the line cutter by feeding it chunks and comparing the lines and the dropped count. A
 * table covers limits, carriage returns and chunk borders. Separate tests cover a reset in the
 * middle of an overlong line and a line far larger than the limit.
 */
#include "ui/agent_link/line_buffer.h"

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

// One table row: the chunks go in one by one, and lines holds what all feeds together must return.
struct LineCase {
  const char* name;
  qint64 limit;
  QList<QByteArray> chunks;
  QList<QByteArray> lines;
  int dropped;
};

class LineBufferCases : public testing::TestWithParam<LineCase> {};

TEST_P(LineBufferCases, CutsLines) {
  const LineCase& c = GetParam();
  LineBuffer buffer(c.limit);
  QList<QByteArray> lines;
  for (const QByteArray& chunk : c.chunks) lines.append(buffer.feed(chunk));
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(buffer.takeDropped(), c.dropped);
  // Reading the count also clears it, so a second read gives zero.
  EXPECT_EQ(buffer.takeDropped(), 0);
}

// In PartialGrowsPastLimitOnce "abcd" just fits, "ef" makes six bytes and drops the line, and "gh"
// is skipped up to its newline.
INSTANTIATE_TEST_SUITE_P(
    LineBuffer, LineBufferCases,
    testing::Values(
        LineCase{"EmptyLinesGiveNothing", 10, {"\n", "\r\n", "\n\r\n"}, {}, 0},
        LineCase{"CarriageReturnRemoved", 10, {"ab\r\ncd\n"}, {"ab", "cd"}, 0},
        LineCase{"LineOfExactlyLimit", 4, {"abcd\n"}, {"abcd"}, 0},
        LineCase{"LineOneOverLimit", 4, {"abcde\nxy\n"}, {"xy"}, 1},
        LineCase{"CarriageReturnCountsTowardsLimit", 4, {"abcd\r\nok\n"}, {"ok"}, 1},
        LineCase{"PartialGrowsPastLimitOnce", 4, {"ab", "cd", "ef", "gh\nnext\n"}, {"next"}, 1},
        LineCase{"BytesAfterDroppedLineInSameChunk",
                 4,
                 {"abcdefgh", "ij\nok\npar", "t\n"},
                 {"ok", "part"},
                 1},
        LineCase{"TwoLinesAndPartial", 100, {"one\ntwo\nthr", "ee\n"}, {"one", "two", "three"}, 0},
        LineCase{
            "SplitAcrossManyChunks", 100, {"{", "\"a\"", ":1}", "\r", "\n"}, {"{\"a\":1}"}, 0}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LineBuffer, ResetForgetsPartialLineAndDiscarding) {
  LineBuffer buffer(4);
  buffer.feed("abcdefg");
  buffer.reset();
  EXPECT_EQ(buffer.takeDropped(), 0);
  EXPECT_EQ(buffer.feed("xy\n"), QList<QByteArray>{"xy"});
}

TEST(LineBuffer, HugeLineKeepsMemoryBounded) {
  LineBuffer buffer(1024);
  const QByteArray chunk(64 * 1024, 'x');
  // The first chunk already exceeds the limit; the other 79 are skipped and must not raise the
  // count.
  for (int i = 0; i < 80; ++i) EXPECT_TRUE(buffer.feed(chunk).isEmpty());
  EXPECT_EQ(buffer.feed("\nafter\n"), QList<QByteArray>{"after"});
  EXPECT_EQ(buffer.takeDropped(), 1);
}

}  // namespace
}  // namespace pelorin::ui
