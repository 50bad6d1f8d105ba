/*
 * Pins down how form text is split into entries and lines, and which characters count as control
 * characters. The two splitters differ on purpose in one point: empty list entries vanish, while
 * empty lines stay. The last test covers a validator function that the splitters do not use.
 */
#include "core/validation/form_text.h"

#include <gtest/gtest.h>

#include "core/base/text_trimming.h"
#include "core/validation/control_characters.h"

namespace pelorin::form_text_test {
namespace {

using Items = std::vector<std::string>;

TEST(ListItems, SplitsAtCommasSemicolonsWhiteSpaceAndLineBreaks) {
  EXPECT_EQ(listItems("10.0.0.0/8, 192.168.1.0/24;172.16.0.0/12\n\n  corp.test"),
            (Items{"10.0.0.0/8", "192.168.1.0/24", "172.16.0.0/12", "corp.test"}));
  // Separators alone give no entries, just like an empty text.
  EXPECT_EQ(listItems(", ;\n"), Items{});
  EXPECT_EQ(listItems(""), Items{});
  // No-break space, NEL, line and paragraph separators, CR LF and tabs separate too.
  EXPECT_EQ(listItems("a\u00A0b\u0085c\u2028d\u2029e\r\nf\tg"),
            (Items{"a", "b", "c", "d", "e", "f", "g"}));
  // Letter case and repeats stay; non-ASCII items stay whole.
  EXPECT_EQ(listItems("Corp.Test corp.test почта.рф"),
            (Items{"Corp.Test", "corp.test", "почта.рф"}));
}

TEST(SplitLines, KnowsEveryLineBreakAndKeepsEmptyLines) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(splitLines("a\r\nb\rc\nd\u0085e\u2028f\u2029g\vh\fi"),
            (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  // The final line break opens one more line, so three breaks give four lines.
  EXPECT_EQ(splitLines("a\n\nb\n"), (Lines{"a", "", "b", ""}));
  EXPECT_EQ(splitLines("one"), Lines{"one"});
}

TEST(ControlCharacters, CoverControlAndFormatCategories) {
  // Beside the ASCII controls these include invisible format characters such as the zero-width
  // joiner, the soft hyphen and a tag character.
  for (const char* text : {"a\nb", "a\rb", "\t", "\x7F", "a\u0085", "zero\u200Dwidth",
                           "soft\u00ADhyphen", "\uFEFFbom", "rtl\u202Emark", "tag\U000E0041"}) {
    EXPECT_TRUE(ConfigurationValidator::containsControlCharacters(text)) << text;
  }
  // A no-break space separates list entries but is not a control character, so a name may contain
  // it.
  for (const char* text : {"", "Офис", "plain text", "emoji \U0001F600", "no\u00A0break"}) {
    EXPECT_FALSE(ConfigurationValidator::containsControlCharacters(text)) << text;
  }
}

}  // namespace
}  // namespace pelorin::form_text_test
