/*
 * Pins down where each splitter cuts and which of them keeps empty pieces.
 */
#include "core/tooloutput/tool_text.h"

#include <gtest/gtest.h>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"

namespace pelorin::tool_text_test {
namespace {

TEST(ToolText, LinesBreakAtEveryLineBreakAndDropEmptyOnes) {
  using Lines = std::vector<std::string_view>;
  // The pair \r\n is two breaks with an empty line between them; since that line is dropped, it
  // acts as one.
  EXPECT_EQ(ToolText::lines("a\r\nb\n\nc\rd\ve\ff"), (Lines{"a", "b", "c", "d", "e", "f"}));
  // The literals are split after each escape because the letters b and c would otherwise be read
  // as further hex digits.
  EXPECT_EQ(ToolText::lines("a\xc2\x85"
                            "b\xe2\x80\xa8"
                            "c\xe2\x80\xa9"),
            (Lines{"a", "b", "c"}));
  EXPECT_EQ(ToolText::lines("\n\n"), Lines{});
  EXPECT_EQ(ToolText::lines("one"), Lines{"one"});
}

TEST(ToolText, WordsAndPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(ToolText::words("  a\t\tb c "), (Pieces{"a", "b", "c"}));
  // Unlike words, whitespaceWords also cuts at line breaks.
  EXPECT_EQ(ToolText::whitespaceWords("label:\n10.0.0.1\r\n"), (Pieces{"label:", "10.0.0.1"}));
  EXPECT_EQ(ToolText::split(",a,,b,", ','), (Pieces{"a", "b"}));
  EXPECT_EQ(ToolText::splitKeepingEmpty("1..2", '.'), (Pieces{"1", "", "2"}));
  EXPECT_EQ(ToolText::splitKeepingEmpty("", '.'), (Pieces{""}));
}

}  // namespace
}  // namespace pelorin::tool_text_test
