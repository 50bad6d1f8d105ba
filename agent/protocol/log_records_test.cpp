/*
 * Checks how the log records read and write JSON, and how a requested limit is bounded. The shape
 * table covers the keys of each record, arguments included; the next tests cover values that must
 * not decode and the exact text of replies. The view test builds the same reply by both routes,
 * compactJSON and toJSON with the general writer, and demands identical text. That comparison is
 * what keeps the hand-written key order and escaping in step with the document form.
 */
#include "agent/protocol/log_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "agent/protocol/command_records.h"
#include "core/json/json_text.h"
#include "testlab/agent/record_shape.h"

namespace pelorin::log_records_test {
namespace {

using testlab::RecordKey;
using Rule = RecordKey::Rule;

// One row of the shape table: the checker instantiated for a record, a sample with all its keys,
// and for each key its rule and a value of the wrong type.
struct ShapeCase {
  const char* record;
  std::vector<std::string> (*faults)(const JSONValue&, const std::vector<RecordKey>&, JSONDates);
  const char* sample;
  std::vector<RecordKey> keys;
};

TEST(LogRecords, KeysReadAndWriteByTheirRules) {
  // Wrong-typed values shared by the rows; each is used where the key expects something else, such
  // as the number for an id.
  const JSONValue text = "x";
  const JSONValue number = 1;
  const JSONValue flag = true;
  const ShapeCase cases[] = {
      {"WatchdogLogArgs",
       testlab::recordShapeFaults<WatchdogLogArgs>,
       R"({"profileID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","failuresOnly":true,
           "clearedAt":1700000000.5,"limit":20})",
       {{"profileID", Rule::optional, number},
        {"failuresOnly", Rule::defaulted, "true"},
        {"clearedAt", Rule::optional, "2024-01-01T00:00:00Z"},
        {"limit", Rule::optional, "20"}}},
      {"ConnectionLogArgs",
       testlab::recordShapeFaults<ConnectionLogArgs>,
       R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","clearedAt":0,"limit":-5})",
       {{"id", Rule::required, number},
        {"clearedAt", Rule::optional, text},
        {"limit", Rule::optional, flag}}},
      {"WatchdogRecordInfo",
       testlab::recordShapeFaults<WatchdogRecordInfo>,
       R"({"time":1700000000,"ok":false,"profileID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
           "profileName":"Офис","check":"Маршрут","result":"нет","action":"вернуть"})",
       {{"time", Rule::required, text},
        {"ok", Rule::required, number},
        {"profileID", Rule::optional, flag},
        {"profileName", Rule::required, number},
        {"check", Rule::required, flag},
        {"result", Rule::required, number},
        {"action", Rule::required, JSONValue::array()}}},
      {"WatchdogLogReply",
       testlab::recordShapeFaults<WatchdogLogReply>,
       R"({"records":[],"signature":"-|-"})",
       {{"records", Rule::required, JSONValue::object()}, {"signature", Rule::required, number}}},
      {"ConnectionLogLineInfo",
       testlab::recordShapeFaults<ConnectionLogLineInfo>,
       R"({"time":1700000000.25,"text":"tunnel is up"})",
       {{"time", Rule::optional, text}, {"text", Rule::required, number}}},
      {"ConnectionLogReply",
       testlab::recordShapeFaults<ConnectionLogReply>,
       R"({"lines":[{"text":"a"}],"signature":"12@1.0|-"})",
       {{"lines", Rule::required, text}, {"signature", Rule::required, JSONValue::array()}}},
      {"ClearLogsReply",
       testlab::recordShapeFaults<ClearLogsReply>,
       R"({"cleared":true})",
       {{"cleared", Rule::required, "true"}}},
  };
  for (const ShapeCase& c : cases) {
    const auto faults = c.faults(parseJSON(c.sample), c.keys, AgentFraming::kDates);
    // The record name and the list of faults go into the message, since all rows fail on this same
    // line.
    EXPECT_TRUE(faults.empty()) << c.record << ": " << ::testing::PrintToString(faults);
  }
}

TEST(LogRecords, ValuesThatAreNotIntegersDatesOrUUIDsDoNotRead) {
  // 1.5 is no integer, and 1e19 and -1e19 lie outside the 64-bit range, which ends near 9.22e18.
  // The ids lack dashes or carry braces, 0 is not taken for false, and a date given as a string is
  // not parsed as a number.
  const char* unreadable[] = {
      R"({"limit":1.5})",
      R"({"limit":1e19})",
      R"({"limit":-1e19})",
      R"({"profileID":"e621e1f8c36c495a93fc0c247a3e6e5f"})",
      R"({"profileID":"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"})",
      R"({"failuresOnly":0})",
      R"({"clearedAt":"1700000000"})",
  };
  for (const char* text : unreadable) {
    const JSONValue value = parseJSON(text);
    EXPECT_THROW(JSONReader(value, AgentFraming::kDates).decode<WatchdogLogArgs>(), JSONDecodeError)
        << text;
  }
  // The other side of the rule: 5.0 has no fraction and so counts as an integer, and a date may
  // lie before 1970.
  const JSONValue whole = parseJSON(R"({"limit":5.0,"clearedAt":-2.5})");
  const auto args = JSONReader(whole, AgentFraming::kDates).decode<WatchdogLogArgs>();
  EXPECT_EQ(args.limit, 5);
  EXPECT_EQ(secondsSince1970(*args.clearedAt), -2.5);
}

TEST(LogRecords, RepliesWriteIDsInUpperCaseAndLeaveOutWhatIsNotThere) {
  const auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  // The first record has an id and the second has none, so the expected text shows the key once.
  // The second also has an empty profile name, which is still written because that key is
  // required.
  const WatchdogLogReply reply{
      {{fromSecondsSince1970(1700000000), true, id, "Офис", "Процесс", "есть", "—"},
       {fromSecondsSince1970(1700000001.5), false, std::nullopt, "", "Сеть", "нет", "—"}},
      "10@1700000000.0|-"};
  // The text itself is compared here, which fixes the key order and the ".0" of whole seconds.
  EXPECT_EQ(writeCompactJSON(reply.toJSON(AgentFraming::kDates)),
            R"({"records":[{"action":"—","check":"Процесс","ok":true,)"
            R"("profileID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","profileName":"Офис",)"
            R"("result":"есть","time":1700000000.0},{"action":"—","check":"Сеть","ok":false,)"
            R"("profileName":"","result":"нет","time":1700000001.5}],)"
            R"("signature":"10@1700000000.0|-"})");
  const ConnectionLogReply lines{{{std::nullopt, "no stamp"}}, "-|-"};
  EXPECT_EQ(writeCompactJSON(lines.toJSON(AgentFraming::kDates)),
            R"({"lines":[{"text":"no stamp"}],"signature":"-|-"})");
}

// The reply written straight from records read in place is the text of the
// reply document, whatever the texts hold.
TEST(LogRecords, AWatchdogReplyWrittenFromViewsIsTheTextOfItsDocument) {
  const auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  // The first and third records share an id, so the third takes its text from the remembered ones.
  // The second has no id and only empty texts. The third mixes quotes, a backslash, slashes,
  // control characters and multi-byte text with a time before 1970.
  const std::vector<WatchdogRecordView> views{
      {fromSecondsSince1970(1700000000), true, id, "Офис", "Процесс", "есть", "—"},
      {fromSecondsSince1970(1700000001.5), false, std::nullopt, "", "", "", ""},
      {fromSecondsSince1970(-86400.25), false, id, "a/b \"c\" \\d",
       std::string_view("ctl \x01\x1f\x7f\r\b\f nul \0", 16), "https://example.com/x",
       "🛡 中文"},
  };
  // Each row takes the first records of the list: none for the empty array, one for an array
  // without commas, three for commas and the repeated id.
  const struct {
    std::size_t count;
    std::string signature;
  } cases[] = {{0, "-|-"}, {1, "10@1700000000.0|-"}, {3, "362@1714972089.25|2565@1714971885.0"}};
  for (const auto& c : cases) {
    const std::span<const WatchdogRecordView> records(views.data(), c.count);
    WatchdogLogReply reply{{}, c.signature};
    // Builds the expected reply the long way, with one owned copy per view.
    for (const WatchdogRecordView& view : records)
      reply.records.push_back(WatchdogRecordInfo::from(view));
    EXPECT_EQ(WatchdogLogReply::compactJSON(records, c.signature),
              writeCompactJSON(reply.toJSON(AgentFraming::kDates)))
        << c.count;
  }
}

TEST(LogRecords, TheLimitIsBroughtIntoItsBounds) {
  // The extreme values show that bounding involves no arithmetic that could overflow.
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  // Both sides of each bound are listed: 0 and 1 at the lower end, 9999, 10000 and 10001 at the
  // upper.
  const std::pair<std::optional<std::int64_t>, std::size_t> cases[] = {
      {std::nullopt, 2000}, {0, 1},         {-5, 1},        {1, 1},         {2, 2},
      {9999, 9999},         {10000, 10000}, {10001, 10000}, {50000, 10000}, {lowest, 1},
      {highest, 10000},
  };
  for (const auto& [given, used] : cases) {
    EXPECT_EQ(LogLimit::effective(given), used) << (given ? std::to_string(*given) : "none");
  }
}

}  // namespace
}  // namespace pelorin::log_records_test
