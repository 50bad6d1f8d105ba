/*
 * Feeds chunks to a splitter and compares all lines, including the unfinished one from `finish`,
 * with the expected list.
 */
#include "core/process/output_line_splitter.h"

#include <gtest/gtest.h>

namespace pelorin::output_line_splitter_test {
namespace {

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // the lines of all chunks, then the last one
};

class OutputLineSplitterCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(OutputLineSplitterCases, CutsLines) {
  const SplitCase& c = GetParam();
  OutputLineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : c.chunks)
    for (auto& line : splitter.append(chunk)) lines.push_back(line);
  if (auto last = splitter.finish()) lines.push_back(*last);
  EXPECT_EQ(lines, c.lines);
  // The first `finish` empties the splitter, so a second one has nothing to return.
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

// In "LineAcrossChunks" the carriage return ends one chunk and its line feed starts the next, so
// it can only be dropped once both are held together. "UTF8SplitAcrossChunks" does the same with
// the two bytes of one character: decoding each chunk by itself would give two replacements. In
// "InvalidUTF8Replaced" the unfinished E2 82 comes out of `finish` as a single one.
INSTANTIATE_TEST_SUITE_P(
    Streams, OutputLineSplitterCases,
    ::testing::Values(SplitCase{"CrLfBlankAndUnfinished", {"a\r\nb\n\nc"}, {"a", "b", "", "c"}},
                      SplitCase{"OneCarriageReturnDropped", {"a\r\r\n"}, {"a\r"}},
                      SplitCase{"LoneCarriageReturnLine", {"\r\n"}, {""}},
                      SplitCase{"LastLineKeepsItsCarriageReturn", {"x\r"}, {"x\r"}},
                      SplitCase{"CarriageReturnInsideLine", {"a\rb\n"}, {"a\rb"}},
                      SplitCase{"Nothing", {""}, {}},
                      SplitCase{"OnlyLineFeeds", {"\n\n"}, {"", ""}},
                      SplitCase{"LineAcrossChunks", {"ab", "c\r", "\nd"}, {"abc", "d"}},
                      SplitCase{"LineFeedAlone", {"abc", "\n"}, {"abc"}},
                      SplitCase{"InvalidUTF8Replaced",
                                {"\xff ok\n", "\xe2\x82"},
                                {"\xEF\xBF\xBD ok", "\xEF\xBF\xBD"}},
                      SplitCase{"UTF8SplitAcrossChunks", {"\xd0", "\xbf\n"}, {"\xd0\xbf"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorin::output_line_splitter_test
