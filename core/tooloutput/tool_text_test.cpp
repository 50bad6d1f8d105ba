#include "core/tooloutput/tool_text.h"

#include <gtest/gtest.h>

namespace pelorin {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class DecodeLossyCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLossyCases, ReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(ToolText::decodeLossy(GetParam().bytes), GetParam().text);
  EXPECT_EQ(ToolText::isValidUTF8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeLossyCases,
    ::testing::Values(DecodeCase{"Ascii", "plain text", "plain text"},
                      DecodeCase{"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8"},
                      DecodeCase{"FourBytes", "\xf0\x9f\x87\xb1", "\xf0\x9f\x87\xb1"},
                      DecodeCase{"LoneByte", "a\xff" "b", "a" + kReplacement + "b"},
                      DecodeCase{"LoneContinuation", "\x80", kReplacement},
                      DecodeCase{"OverlongTwoBytes", "\xc0\x80", kReplacement + kReplacement},
                      DecodeCase{"Surrogate", "\xed\xa0\x80", kReplacement + kReplacement + kReplacement},
                      DecodeCase{"AboveUnicode", "\xf4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
                      DecodeCase{"TruncatedAtEnd", "ok\xe2\x82", "ok" + kReplacement},
                      DecodeCase{"TruncatedThenAscii", "\xe2\x82z", kReplacement + "z"},
                      DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolText, Trimming) {
  EXPECT_EQ(ToolText::trimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(ToolText::trimBlanks("\na\n"), "\na\n");
  EXPECT_EQ(ToolText::trimWhitespace("\r\n\t done \n"), "done");
  EXPECT_EQ(ToolText::trimWhitespace("\xc2\xa0x\xe2\x80\xa8"), "x");  // no-break space, line separator
  EXPECT_EQ(ToolText::trimWhitespace(" \xff "), "\xff");
  EXPECT_EQ(ToolText::trimWhitespace(" \n "), "");
}

TEST(ToolText, LinesBreakAtEveryLineBreakAndDropEmptyOnes) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(ToolText::lines("a\r\nb\n\nc\rd\ve\ff"), (Lines{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(ToolText::lines("a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(ToolText::lines("\n\n"), Lines{});
  EXPECT_EQ(ToolText::lines("one"), Lines{"one"});
}

TEST(ToolText, WordsAndPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(ToolText::words("  a\t\tb c "), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(ToolText::whitespaceWords("label:\n10.0.0.1\r\n"), (Pieces{"label:", "10.0.0.1"}));
  EXPECT_EQ(ToolText::split(",a,,b,", ','), (Pieces{"a", "b"}));
  EXPECT_EQ(ToolText::splitKeepingEmpty("1..2", '.'), (Pieces{"1", "", "2"}));
  EXPECT_EQ(ToolText::splitKeepingEmpty("", '.'), (Pieces{""}));
}

}  // namespace
}  // namespace pelorin
