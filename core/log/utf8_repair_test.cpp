/*
 * Checks how broken bytes are replaced in UTF-8 text and how code points are counted and located.
 */
#include "core/log/utf8_repair.h"

#include <gtest/gtest.h>

namespace pelorin {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(RepairedUTF8, ReplacesEachMaximalIllFormedPartOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The literal after \xFF is split because "b" would otherwise be read as part of the hex escape;
  // the zero byte needs an explicit length.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"Пелорин ё 😀", "Пелорин ё 😀"},
      {"a\xFF" "b", "a" + kFFFD + "b"},
      {"\xC0\xAF", kFFFD + kFFFD},              // overlong lead bytes are never valid
      {"\xE2\x82", kFFFD},                      // truncated three-byte sequence
      {"\xE2\x82x", kFFFD + "x"},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // surrogates are not scalar values
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repairedUTF8(c.input), c.expected);
  }
}

TEST(RepairedUTF8, CountsAndFindsCodePoints) {
  EXPECT_EQ(codePointCount(""), 0u);
  EXPECT_EQ(codePointCount("ёжик"), 4u);
  EXPECT_EQ(codePointCount("a😀b"), 3u);
  EXPECT_EQ(codePointOffset("ёжик", 2), 4u);
  // An index past the last code point gives the text's size, 4 bytes.
  EXPECT_EQ(codePointOffset("ёж", 5), 4u);
}

}  // namespace
}  // namespace pelorin
