// DirectEntryText and DirectListDraft.

#include "core/drafts/direct_list_draft.h"

#include <gtest/gtest.h>

#include "core/drafts/direct_entry_text.h"

namespace pelorin::direct_list_draft_test {
namespace {

using Entries = std::vector<DirectEntry>;

TEST(DirectEntryText, FormatsOneEntryPerLine) {
  EXPECT_EQ(DirectEntryText::format({}), "");
  EXPECT_EQ(DirectEntryText::format({{"10.0.0.0/8", ""}}), "10.0.0.0/8");
  EXPECT_EQ(DirectEntryText::format({{"10.0.0.0/8", "office"}, {"corp.test", ""}}),
            "10.0.0.0/8  # office\ncorp.test");
}

TEST(DirectEntryText, ParsesEntriesWithTheirLinesComment) {
  // Only the first "#" splits the line, so the second stays in the comment, and both items before
  // it get that comment.
  EXPECT_EQ(DirectEntryText::parse("10.0.0.0/8, 192.168.0.0/16  # lab # and more\ncorp.test"),
            (Entries{{"10.0.0.0/8", "lab # and more"},
                     {"192.168.0.0/16", "lab # and more"},
                     {"corp.test", ""}}));
  // Blank lines, a line with only a comment and a lone "#" give no entries.
  EXPECT_EQ(DirectEntryText::parse("\n  \n# only a comment\r\n\t#\n"), Entries{});
  // A semicolon separates items, and U+2028 ends a line as CRLF does. The escape takes exactly
  // four digits, so the "d" after it is an entry.
  EXPECT_EQ(DirectEntryText::parse("a;b\r\nc\u2028d  #\tnote\t"),
            (Entries{{"a", ""}, {"b", ""}, {"c", ""}, {"d", "note"}}));
}

TEST(DirectEntryText, FormatAndParseRoundTrip) {
  const Entries entries{{"10.0.0.0/8", "office"},
                        {"corp.test", ""},
                        {"192.0.2.7", "a note, with; punctuation"},
                        {"Mail.Test", "почта"}};
  // Commas and semicolons split only before the "#", so the punctuation in a comment survives, and
  // "Mail.Test" keeps its capital letters.
  EXPECT_EQ(DirectEntryText::parse(DirectEntryText::format(entries)), entries);
}

TEST(DirectListDraft, InitPutsStoredCommentsBesideTheirEntries) {
  const DirectList list{{"10.0.0.0/8", "192.0.2.7"}, {"corp.test"}};
  const DirectListDraft draft =
      DirectListDraft::init(list, {{"10.0.0.0/8", "office"}, {"corp.test", "mail"}});
  EXPECT_EQ(draft.addressesText, "10.0.0.0/8  # office\n192.0.2.7");
  EXPECT_EQ(draft.domainsText, "corp.test  # mail");
  EXPECT_EQ(draft.directList(), list);
  EXPECT_EQ(draft.comments(),
            (std::map<std::string, std::string>{{"10.0.0.0/8", "office"}, {"corp.test", "mail"}}));
}

TEST(DirectListDraft, ListAndCommentsUseTheStoredForm) {
  const DirectListDraft draft{
      "10.1.2.3/32  # host\n10.0.0.0/08 # net\nbad!1  # kept\n10.0.0.1/8",
      "Mail.Corp.Test/inbox  # mail\n*.corp.test  # first\nCORP.test  # second"};
  EXPECT_EQ(draft.directList(), (DirectList{{"10.1.2.3", "10.0.0.0/8", "bad!1", "10.0.0.1/8"},
                                            {"mail.corp.test", "corp.test", "corp.test"}}));
  EXPECT_EQ(draft.comments(), (std::map<std::string, std::string>{{"10.1.2.3", "host"},
                                                                  {"10.0.0.0/8", "net"},
                                                                  {"bad!1", "kept"},
                                                                  {"mail.corp.test", "mail"},
                                                                  {"corp.test", "second"}}));
}

}  // namespace
}  // namespace pelorin::direct_list_draft_test
