/*
 * Checks the JSON form of the import and export records, arguments as well as replies. One
 * table-driven test runs a sample of each record through the shared shape check, which returns a
 * list of faults that has to be empty. The other tests pin down what that table leaves open: wrong
 * elements inside lists, and the exact JSON of replies with and without their optional parts.
 */
#include "agent/protocol/import_records.h"

#include <gtest/gtest.h>

#include "agent/protocol/command_records.h"
#include "testlab/agent/record_shape.h"

namespace pelorin::import_records_test {
namespace {

using testlab::RecordKey;
using Rule = RecordKey::Rule;

// One row of the shape table: a record type, a JSON sample that holds all its keys, and the rule
// for each key.
struct ShapeCase {
  const char* record;
  // A plain function pointer lets instantiations for unrelated record types share one table, as
  // the record type appears only in the template argument.
  std::vector<std::string> (*faults)(const JSONValue&, const std::vector<RecordKey>&, JSONDates);
  const char* sample;
  // Each entry gives the key, its rule and a value of a type the key does not accept, such as a
  // bare string for a list.
  std::vector<RecordKey> keys;
};

TEST(ImportRecords, KeysReadAndWriteByTheirRules) {
  const JSONValue number = 7;
  const ShapeCase cases[] = {
      {"ExitImportArgs",
       testlab::recordShapeFaults<ExitImportArgs>,
       R"({"text":"[Interface]","path":"/home/u/wg.conf"})",
       {{"text", Rule::optional, number}, {"path", Rule::optional, JSONValue::array()}}},
      {"PathsArgs",
       testlab::recordShapeFaults<PathsArgs>,
       R"({"paths":["/b.conf","/a.conf"]})",
       {{"paths", Rule::required, "/a.conf"}}},
      {"PathArgs",
       testlab::recordShapeFaults<PathArgs>,
       R"({"path":"/home/u/settings.pelorin"})",
       {{"path", Rule::required, number}}},
      {"ExitImportReply",
       testlab::recordShapeFaults<ExitImportReply>,
       R"({"created":{"kind":"exit","id":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567"},
           "problem":"", "importedWithoutKey":true,"directAdditions":["198.51.100.0/24"]})",
       {{"created", Rule::optional, "exit"},
        {"problem", Rule::optional, false},
        {"importedWithoutKey", Rule::required, "false"},
        {"directAdditions", Rule::required, "198.51.100.0/24"}}},
      {"FortiImportReply",
       testlab::recordShapeFaults<FortiImportReply>,
       R"({"created":[{"kind":"profile","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}],
           "problems":["«/x»: нет"]})",
       {{"created", Rule::required, JSONValue::object()},
        {"problems", Rule::required, "«/x»: нет"}}},
      {"ExportReply",
       testlab::recordShapeFaults<ExportReply>,
       R"({"path":"/tmp/out"})",
       {{"path", Rule::required, number}}},
  };
  for (const ShapeCase& c : cases) {
    const auto faults = c.faults(parseJSON(c.sample), c.keys, AgentFraming::kDates);
    EXPECT_TRUE(faults.empty()) << c.record << ": " << ::testing::PrintToString(faults);
  }
}

// A list is refused as a whole when one element is wrong: in ["/a",2] the valid first path does
// not save the request.
TEST(ImportRecords, ListsRefuseElementsOfAnotherType) {
  for (const char* text : {R"({"paths":["/a",2]})", R"({"paths":[null]})"}) {
    const JSONValue value = parseJSON(text);
    EXPECT_THROW(JSONReader(value, AgentFraming::kDates).decode<PathsArgs>(), JSONDecodeError);
  }
  // The list and its object are well formed here, so the failure has to come from the id inside
  // the element.
  const JSONValue forms =
      parseJSON(R"({"created":[{"kind":"profile","id":"nope"}],"problems":[]})");
  EXPECT_THROW(JSONReader(forms, AgentFraming::kDates).decode<FortiImportReply>(), JSONDecodeError);
}

TEST(ImportRecords, AFailedAndASuccessfulImportAreWrittenApart) {
  const auto id = UUID::parse("0f7c4b1a-2d3e-4f50-8a9b-cdef01234567");
  // The first row has a problem and no target, the second a target and no problem; in both, the
  // absent one has no key in the expected JSON. The id is parsed from lower case and expected in
  // upper case.
  const struct {
    ExitImportReply reply;
    const char* json;
  } cases[] = {
      {{std::nullopt, "Нет ключа", false, {}},
       R"({"directAdditions":[],"importedWithoutKey":false,"problem":"Нет ключа"})"},
      {{EditTarget{EditKind::exit, id}, std::nullopt, true, {"198.51.100.0/24"}},
       R"({"created":{"id":"0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567","kind":"exit"},)"
       R"("directAdditions":["198.51.100.0/24"],"importedWithoutKey":true})"},
  };
  for (const auto& c : cases) {
    // Parsed values are compared, not texts, so the spacing of the literals does not matter.
    EXPECT_EQ(c.reply.toJSON(AgentFraming::kDates), parseJSON(c.json)) << c.json;
  }
  EXPECT_EQ(FortiImportReply{}.toJSON(AgentFraming::kDates),
            parseJSON(R"({"created":[],"problems":[]})"));
  // The spaces around and inside the path must survive, since the client gets back the path as it
  // named it.
  EXPECT_EQ(ExportReply{" /a b "}.toJSON(AgentFraming::kDates), parseJSON(R"({"path":" /a b "})"));
}

}  // namespace
}  // namespace pelorin::import_records_test
