/*
 * Checks what the command records accept, what they fill in and how they are written. Three small
 * templates carry the tests: read decodes a text into a record, written gives a record's compact
 * JSON, and reads tells whether decoding succeeds. Most expectations are exact strings, so a
 * changed key, key order or letter case shows at once. The last test changes the language shared
 * by the whole program and sets it to Russian before it checks anything.
 */
#include "agent/protocol/command_records.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin::command_records_test {
namespace {

template <typename T>
T read(const char* text) {
  // The parsed document is kept in a local variable so that it outlives the reader working on it.
  const JSONValue document = parseJSON(text);
  return JSONReader(document, AgentFraming::kDates).decode<T>();
}

// The compact form has no spaces between tokens, so expectations can be written as exact one-line
// strings.
template <typename T>
std::string written(const T& record) {
  return writeCompactJSON(record.toJSON(AgentFraming::kDates));
}

// Only a decode error counts as "does not read". An exception of another type passes through and
// fails the test, so it cannot be mistaken for an expected refusal.
template <typename T>
bool reads(const char* text) {
  try {
    read<T>(text);
    return true;
  } catch (const JSONDecodeError&) {
    return false;
  }
}

TEST(CommandRecords, WhatReadsAndWhatDoesNot) {
  struct Case {
    const char* record;
    // Points to an instance of the template above, which lets rows for different record types
    // share one table.
    bool (*reads)(const char*);
    const char* text;
    bool readable;
  };

  // The first five rows differ from a good record in one detail each: an unknown key is accepted,
  // while "true", 1 and null for the flag and an id without hyphens are refused. Further down,
  // "set-1" fails as the UUID of a saved set, but "ru-banks" passes where the id is plain text.
  const Case cases[] = {
      {"EnableArgs", reads<EnableArgs>,
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","on":true,"x":1})", true},
      {"EnableArgs", reads<EnableArgs>,
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","on":"true"})", false},
      {"EnableArgs", reads<EnableArgs>, R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","on":1})",
       false},
      {"EnableArgs", reads<EnableArgs>,
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","on":null})", false},
      {"EnableArgs", reads<EnableArgs>, R"({"id":"E621E1F8C36C495A93FC0C247A3E6E5F","on":true})",
       false},
      {"IDArgs", reads<IDArgs>, R"({})", false},
      {"OptionalIDArgs", reads<OptionalIDArgs>, R"({"id":null})", true},
      {"OptionalIDArgs", reads<OptionalIDArgs>, R"({"id":5})", false},
      {"ConnectGatewayArgs", reads<ConnectGatewayArgs>,
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", true},
      {"ConnectGatewayArgs", reads<ConnectGatewayArgs>,
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","choice":3})", false},
      {"CodeArgs", reads<CodeArgs>, R"({"code":12})", false},
      {"ExitImportArgs", reads<ExitImportArgs>, R"({})", true},
      {"DirectSetSaveArgs", reads<DirectSetSaveArgs>, R"({"name":"n","text":""})", true},
      {"DirectSetSaveArgs", reads<DirectSetSaveArgs>, R"({"id":"set-1","name":"n","text":""})",
       false},
      {"DirectSetToggleArgs", reads<DirectSetToggleArgs>, R"({"id":"ru-banks","enabled":true})",
       true},
      {"EditNewArgs", reads<EditNewArgs>, R"({"kind":"directList"})", true},
      {"EditNewArgs", reads<EditNewArgs>, R"({"kind":"form"})", false},
      {"EditTargetArgs", reads<EditTargetArgs>, R"({"target":{"kind":"directList"}})", true},
      {"PathsArgs", reads<PathsArgs>, R"({"paths":["/a",2]})", false},
      {"RunServerScriptArgs", reads<RunServerScriptArgs>,
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", false},
      {"HelloArgs", reads<HelloArgs>,
       R"({"client":"ui","clientVersion":"1","protocol":{"major":1}})", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message gives the record and the
  // text that caused it.
  for (const Case& c : cases) EXPECT_EQ(c.reads(c.text), c.readable) << c.record << " " << c.text;
}

TEST(CommandRecords, ReadingFillsDefaultsAndKeepsValuesAsSent) {
  const WatchdogLogArgs empty = read<WatchdogLogArgs>("{}");
  EXPECT_FALSE(empty.profileID);
  EXPECT_FALSE(empty.failuresOnly);
  EXPECT_FALSE(empty.clearedAt);
  EXPECT_FALSE(empty.limit);
  // An explicit null must give the same default as the missing key above.
  EXPECT_FALSE(read<WatchdogLogArgs>(R"({"failuresOnly":null})").failuresOnly);
  const WatchdogLogArgs full =
      read<WatchdogLogArgs>(R"({"failuresOnly":true,"clearedAt":1700000000.5,"limit":20})");
  EXPECT_TRUE(full.failuresOnly);
  // The half second shows that fractions are kept; 1700000000.5 has an exact double value, so
  // plain equality can be used.
  EXPECT_EQ(secondsSince1970(*full.clearedAt), 1700000000.5);
  EXPECT_EQ(full.limit, 20);
  const ConnectGatewayArgs gateway = read<ConnectGatewayArgs>(
      R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","choice":" TenMinutes"})");
  // The leading space and the capital T differ from the real name "tenMinutes", so any trimming or
  // case folding during reading would show here.
  EXPECT_EQ(gateway.choice, " TenMinutes");
}

TEST(CommandRecords, WritingLeavesOutWhatIsNotSetAndWritesIDsInUpperCase) {
  EXPECT_EQ(written(EnableReply{}), "{}");
  EXPECT_EQ(written(ResultReply{true, std::nullopt}), R"({"ok":true})");
  // The expected text has the message first although the record adds it after `ok`.
  EXPECT_EQ(written(ResultReply{false, "Браузер не открылся"}),
            R"({"message":"Браузер не открылся","ok":false})");
  // Reads an id in lower case and expects it in upper case, so an id compared as text may differ
  // from what the client sent.
  EXPECT_EQ(written(read<IDArgs>(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})")),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
  // The braces {1, 7} fill the major and minor numbers by position, and the empty capability list
  // must appear as [].
  EXPECT_EQ(
      written(HelloReply{{1, 7}, "2.3.28", "linux", {}}),
      R"({"agentVersion":"2.3.28","capabilities":[],"platform":"linux","protocol":{"major":1,"minor":7}})");
  EXPECT_EQ(written(read<WatchdogLogArgs>("{}")), R"({"failuresOnly":false})");
}

TEST(CommandRecords, TheScriptArgumentsNeverShowThePassword) {
  // The password itself contains ", host: x", so a leak would look like another field. The
  // comparison of the whole line catches that, and also shows that the host stays "-".
  RunServerScriptArgs args = read<RunServerScriptArgs>(
      R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","password":"hunter2, host: x"})");
  EXPECT_EQ(args.description(),
            "RunServerScriptArgs(id: E621E1F8-C36C-495A-93FC-0C247A3E6E5F, host: -, user: -, "
            "password: ***)");
  // With host and user set, their dashes give way to the values while the password stays masked.
  args.host = "203.0.113.5";
  args.user = "root";
  EXPECT_EQ(args.description(),
            "RunServerScriptArgs(id: E621E1F8-C36C-495A-93FC-0C247A3E6E5F, host: 203.0.113.5, "
            "user: root, password: ***)");
}

TEST(CommandRecords, TheGatewayQuestionOffersFiveChoicesInOrder) {
  L10n::setLanguage(AppLanguage::en);
  const auto choices = GatewayAskInfo::choicesForThisComputer();
  // Set back before the first assertion, since a failing ASSERT leaves the function at once and
  // later tests would then run in English. The titles are finished strings by now and stay
  // English.
  L10n::setLanguage(AppLanguage::ru);
  // Has to be an ASSERT: the lines below index up to choices[4], which a shorter list would not
  // have.
  ASSERT_EQ(choices.size(), 5u);
  const char* expected[] = {"whileConnected", "tenMinutes", "oneHour", "fiveHours", "manual"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(choices[i].choice, expected[i]);
  EXPECT_EQ(choices[0].title, "While this computer is connected");
  EXPECT_EQ(choices[4].title, "Until turned on manually");
}

}  // namespace
}  // namespace pelorin::command_records_test
