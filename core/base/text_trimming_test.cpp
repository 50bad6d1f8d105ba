/*
 * Checks each set of characters against one table of texts, including ones that a narrower set
 * must leave alone.
 */
#include "core/base/text_trimming.h"

#include <gtest/gtest.h>

namespace pelorin::text_trimming_test {
namespace {

TEST(TrimText, EachSetOfCharacters) {
  struct Case {
    std::string text;
    Trim what;
    std::string trimmed;
  };
  // The ill-formed cases include C0 A0, an overlong spelling of a space that must not count as
  // one, and a line separator split by a space, whose parts stop the trimming at either end.
  const Case cases[] = {
      {" \t a b \t", Trim::spacesAndTabs, "a b"},
      {"\na\n", Trim::spacesAndTabs, "\na\n"},
      {"\xc2\xa0x", Trim::spacesAndTabs, "\xc2\xa0x"},
      {" \t\r\n\v\f ru-RU \n", Trim::asciiWhitespace, "ru-RU"},
      {"\xc2\xa0x", Trim::asciiWhitespace, "\xc2\xa0x"},
      {"  a b\t", Trim::blanks, "a b"},
      {"\u00A0\u3000x\u2003", Trim::blanks, "x"},
      {"\nx\n", Trim::blanks, "\nx\n"},
      {" \t ", Trim::blanks, ""},
      {"\r\n\t done \n", Trim::whitespace, "done"},
      {"\xc2\xa0x\xe2\x80\xa8", Trim::whitespace, "x"},  // no-break space, line separator
      {" \n ", Trim::whitespace, ""},
      {"", Trim::whitespace, ""},
      // An ill-formed byte is never trimmed and stops the trimming.
      {" \xff ", Trim::whitespace, "\xff"},
      {" \xC0\xA0 ", Trim::blanks, "\xC0\xA0"},
      {" \xE2\x80 \xA8", Trim::whitespace, "\xE2\x80 \xA8"},
  };
  for (const Case& c : cases) {
    // A failure prints the text and the number of the set, which tell the rows apart.
    EXPECT_EQ(trimText(c.text, c.what), c.trimmed)
        << '"' << c.text << "\" " << static_cast<int>(c.what);
  }
}

}  // namespace
}  // namespace pelorin::text_trimming_test
