/*
 * Checks that each record's JSON reader and writer agree on which keys are required, optional or
 * defaulted. A table gives a sample document per record and, for each key, its rule and a value of
 * the wrong kind; testlab::recordShapeFaults returns the deviations as text, so an empty list
 * means the record passes. Two more tests decode hand-written JSON and write it back, to pin what
 * the table leaves open: the exact text written, the defaults of missing keys, and values that are
 * kept as they were sent.
 */
#include "agent/protocol/server_script_records.h"

#include <gtest/gtest.h>

#include "agent/model/agent_state.h"
#include "agent/protocol/command_records.h"
#include "testlab/agent/record_shape.h"

namespace pelorin::server_script_records_test {
namespace {

using testlab::RecordKey;
using Rule = RecordKey::Rule;

// One row of the table. The records are different types, but each instantiation of
// recordShapeFaults has the same signature, so a plain function pointer lets them share one array.
struct ShapeCase {
  const char* record;
  std::vector<std::string> (*faults)(const JSONValue&, const std::vector<RecordKey>&, JSONDates);
  // Not owned: the text must outlive the loop over the rows.
  const char* sample;
  std::vector<RecordKey> keys;
};

// Each flag is true, the opposite of its default, so a flag that gets lost between reading and
// writing makes a difference.
const char* const kAllApplied =
    R"({"addressChanged":true,"serverKeyChanged":true,"hostFilled":true,
        "maskRecorded":true,"maskAdopted":true,"portAdopted":true})";

TEST(ServerScriptRecords, KeysReadAndWriteByTheirRules) {
  // Values of the wrong kind shared by the rows: a number or a flag where text is due, a number or
  // text where a flag or an object is due.
  const JSONValue text = "x";
  const JSONValue number = 1;
  const JSONValue flag = false;
  // A named string because it embeds kAllApplied. The row keeps just its c_str(), so it has to
  // stay alive and unchanged until the loop is over.
  const std::string runReply =
      R"({"ok":true,"output":"PELORIN_STAGE=done\n","exitCode":0,"message":"m","timedOut":false,
          "canceled":false,"stage":"done","mask":true,"fields":{"tunnelAddress":"10.66.66.3/32"},
          "applied":)" +
      std::string(kAllApplied) + "}";
  // The wrong values lie close to the right type: 1.5 for the whole number exitCode, "51821" in
  // quotes for a port, "ru-banks" for an id that has to be a UUID. Some samples hold odd but
  // well-formed content, such as periodSeconds 1, because reading a record judges its shape and
  // not whether the values make sense. An optional key that is missing stays out of the written
  // text, while a defaulted one is written with its default.
  const ShapeCase cases[] = {
      {"RunServerScriptArgs",
       testlab::recordShapeFaults<RunServerScriptArgs>,
       R"({"id":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567","host":" 203.0.113.5 ","user":"",
           "password":""})",
       {{"id", Rule::required, number},
        {"host", Rule::optional, number},
        {"user", Rule::optional, flag},
        {"password", Rule::required, number}}},
      {"ServerScriptReply",
       testlab::recordShapeFaults<ServerScriptReply>,
       R"({"title":"t","host":"","user":"root","text":"#!/bin/sh","publicKey":"k",
           "hasPresharedKey":false,"source":"saved"})",
       {{"title", Rule::required, number},
        {"host", Rule::required, flag},
        {"user", Rule::required, number},
        {"text", Rule::required, JSONValue::array()},
        {"publicKey", Rule::required, number},
        {"hasPresharedKey", Rule::required, "false"},
        {"source", Rule::required, number}}},
      {"RunServerScriptReply",
       testlab::recordShapeFaults<RunServerScriptReply>,
       runReply.c_str(),
       {{"ok", Rule::required, "true"},
        {"output", Rule::required, number},
        {"exitCode", Rule::optional, 1.5},
        {"message", Rule::optional, number},
        {"timedOut", Rule::required, number},
        {"canceled", Rule::defaulted, "false"},
        {"stage", Rule::optional, flag},
        {"mask", Rule::optional, "on"},
        {"fields", Rule::defaulted, JSONValue::array()},
        {"applied", Rule::defaulted, text}}},
      {"ServerScriptFields",
       testlab::recordShapeFaults<ServerScriptFields>,
       R"({"tunnelAddress":"10.66.66.3/32","serverPublicKey":"k","endpointHost":"h",
           "vpsMask":true,"mask":false,"endpointPort":51821})",
       {{"tunnelAddress", Rule::optional, number},
        {"serverPublicKey", Rule::optional, number},
        {"endpointHost", Rule::optional, flag},
        {"vpsMask", Rule::optional, "true"},
        {"mask", Rule::optional, number},
        {"endpointPort", Rule::optional, "51821"}}},
      {"ServerScriptApplied",
       testlab::recordShapeFaults<ServerScriptApplied>,
       kAllApplied,
       {{"addressChanged", Rule::required, number},
        {"serverKeyChanged", Rule::required, "true"},
        {"hostFilled", Rule::required, number},
        {"maskRecorded", Rule::required, text},
        {"maskAdopted", Rule::required, number},
        {"portAdopted", Rule::required, number}}},
      {"ServerScriptProgress",
       testlab::recordShapeFaults<ServerScriptProgress>,
       R"({"id":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567","stage":"connect","output":"…"})",
       {{"id", Rule::required, number},
        {"stage", Rule::optional, number},
        {"output", Rule::required, flag}}},
      {"GeneratedKeysReply",
       testlab::recordShapeFaults<GeneratedKeysReply>,
       R"({"privateKey":"a","publicKey":"b","presharedKey":"c"})",
       {{"privateKey", Rule::required, number},
        {"publicKey", Rule::required, number},
        {"presharedKey", Rule::required, number}}},
      {"CheckOverrideArgs",
       testlab::recordShapeFaults<CheckOverrideArgs>,
       R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","check":"Process","value":"maybe"})",
       {{"id", Rule::required, number},
        {"check", Rule::required, number},
        {"value", Rule::required, flag}}},
      {"WatchdogArgs",
       testlab::recordShapeFaults<WatchdogArgs>,
       R"({"settings":{"periodSeconds":1,"pingPeriodSeconds":600}})",
       {{"settings", Rule::required, text}}},
      {"DirectSetToggleArgs",
       testlab::recordShapeFaults<DirectSetToggleArgs>,
       R"({"id":"not-in-the-catalogue","enabled":true})",
       {{"id", Rule::required, number}, {"enabled", Rule::required, "true"}}},
      {"DirectSetOwnToggleArgs",
       testlab::recordShapeFaults<DirectSetOwnToggleArgs>,
       R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","enabled":false})",
       {{"id", Rule::required, "ru-banks"}, {"enabled", Rule::required, number}}},
      {"DirectSetSaveArgs",
       testlab::recordShapeFaults<DirectSetSaveArgs>,
       R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"","text":"a.example # c"})",
       {{"id", Rule::optional, "set-1"},
        {"name", Rule::required, number},
        {"text", Rule::required, JSONValue::array()}}},
  };
  for (const ShapeCase& c : cases) {
    // EXPECT rather than ASSERT, so one bad record does not hide the next, and its message lists
    // all deviations found for that record.
    const auto faults = c.faults(parseJSON(c.sample), c.keys, AgentFraming::kDates);
    EXPECT_TRUE(faults.empty()) << c.record << ": " << ::testing::PrintToString(faults);
  }
}

template <typename T>
T read(const std::string& text) {
  // Kept in a named local because the reader works over this value. A decoding error leaves the
  // function as an exception, which the EXPECT_THROW checks rely on.
  const JSONValue value = parseJSON(text);
  return JSONReader(value, AgentFraming::kDates).decode<T>();
}

template <typename T>
std::string written(const T& record) {
  // The compact form has its keys in alphabetical order and no spaces, so a whole record can be
  // compared with one literal.
  return writeCompactJSON(record.toJSON(AgentFraming::kDates));
}

// Sends the three required keys alone. Writing the record again brings back canceled, fields and
// applied with their defaults, but not exitCode, message, stage or mask, which stay absent.
TEST(ServerScriptRecords, AReplyWithoutItsLenientKeysReadsAsNothingChanged) {
  const RunServerScriptReply reply =
      read<RunServerScriptReply>(R"({"ok":true,"output":"","timedOut":false})");
  EXPECT_FALSE(reply.canceled);
  EXPECT_EQ(reply.fields, ServerScriptFields{});
  EXPECT_EQ(reply.applied, ServerScriptApplied{});
  EXPECT_EQ(written(reply),
            R"({"applied":{"addressChanged":false,"hostFilled":false,"maskAdopted":false,)"
            R"("maskRecorded":false,"portAdopted":false,"serverKeyChanged":false},)"
            R"("canceled":false,"fields":{},"ok":true,"output":"","timedOut":false})");
  // A present `applied` is strict: every flag is needed.
  EXPECT_THROW(read<RunServerScriptReply>(
                   R"({"ok":true,"output":"","timedOut":false,"applied":{"hostFilled":true}})"),
               JSONDecodeError);
  // A key that may be missing is still typed: text in place of the object is refused, not read as
  // an empty record.
  EXPECT_THROW(
      read<RunServerScriptReply>(R"({"ok":true,"output":"","timedOut":false,"fields":"none"})"),
      JSONDecodeError);
}

// An id is parsed into a UUID, so its letter case is not kept, whereas texts and numbers come
// through untrimmed and unclamped.
TEST(ServerScriptRecords, IDsAreWrittenInUpperCaseAndTheReadValuesStayAsSent) {
  const auto progress =
      read<ServerScriptProgress>(R"({"id":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567","output":""})");
  EXPECT_EQ(written(progress), R"({"id":"0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567","output":""})");
  const auto settings =
      read<WatchdogArgs>(R"({"settings":{"periodSeconds":1,"pingPeriodSeconds":600}})");
  EXPECT_EQ(settings.settings.periodSeconds, 1);
  EXPECT_EQ(settings.settings.pingPeriodSeconds, 600);
  const auto script = read<RunServerScriptArgs>(
      R"({"id":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567","host":"  ","password":"p w"})");
  // The blank host must survive reading: trimming it and falling back to the exit's own host is
  // the work of ServerScripts::runServerScript.
  EXPECT_EQ(script.host, "  ");
  // A missing user is no value, not an empty text.
  EXPECT_FALSE(script.user);
  EXPECT_EQ(script.password, "p w");
}

}  // namespace
}  // namespace pelorin::server_script_records_test
