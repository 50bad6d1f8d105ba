/*
 * Checks the written form of the agent's state records: first an almost empty state, then nested
 * records inside a framed event line, then the replies to a sync setup. The first test compares
 * parts of the JSON tree, while the later ones compare text, so they also depend on key order.
 */
#include "agent/model/agent_state.h"

#include <gtest/gtest.h>

#include "agent/protocol/agent_framing.h"
#include "core/json/json_text.h"

namespace pelorin::agent_state_test {
namespace {

JSONValue written(const AgentState& state) {
  return state.toJSON(AgentFraming::kDates);
}

TEST(AgentStateRecords, AbsentMembersAreLeftOutAndEmptyOnesWritten) {
  AgentState state;
  state.link.kind = "connecting";
  state.badge = "–";
  // Filled by position: launch at login is off but supported, and the three log paths are unset.
  state.app = {"2.3.28", "linux", false, true, std::nullopt, std::nullopt, std::nullopt};
  const JSONValue tree = written(state);
  for (const char* absent : {"blocker", "protectionNotice", "snapshot", "pendingImport", "sync"}) {
    EXPECT_FALSE(tree.contains(absent)) << absent;
  }
  for (const char* list : {"rows", "warnings", "notices", "edits", "serverScripts"}) {
    EXPECT_EQ(tree.at(list), JSONValue::array()) << list;
  }
  // Comparing the whole object also proves that message and serviceVersion are absent.
  EXPECT_EQ(tree.at("link"), JSONValue({{"kind", "connecting"}}));
  EXPECT_EQ(tree.at("problems"), JSONValue::object());
  EXPECT_FALSE(tree.at("app").contains("logDirectory"));
  EXPECT_EQ(tree.at("connectedCount"), 0);
  EXPECT_EQ(tree.at("badge"), "–");
}

TEST(AgentStateRecords, NestedRecordsKeepTheirRules) {
  AgentState state;
  state.link = {"ready", std::nullopt, "2.3.28"};
  // Parsed from lower case, yet expected below in upper case, the form UUID::text() writes.
  const UUID id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  state.rows.push_back({id, "exit", "Нидерланды", std::nullopt, true, "connected", "Подключено",
                        "good", std::nullopt, std::nullopt, false});
  state.notices.push_back({id, "warning", "текст"});
  // Sync is switched off but the record is set, so "sync" must appear: its presence depends on the
  // optional, not on enabled.
  state.sync = SyncInfo{false, "off", "", true, std::nullopt, {}};
  state.serverScripts.push_back({id, std::nullopt, ""});
  const std::string line = AgentFraming::event("state", written(state));
  // The fragment runs to the closing bracket, so an extra key in the row, such as a null flag,
  // would break the match.
  EXPECT_NE(
      line.find(
          R"("rows":[{"gatewaySilent":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isOn":true,"kind":"exit","status":"connected","statusText":"Подключено","title":"Нидерланды","tone":"good"}])"),
      std::string::npos)
      << line;
  EXPECT_NE(
      line.find(R"("sync":{"conflicts":{},"enabled":false,"hasKey":true,"line":"","phase":"off"})"),
      std::string::npos);
  EXPECT_NE(
      line.find(R"("serverScripts":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","output":""}])"),
      std::string::npos);
  EXPECT_NE(line.find(R"("link":{"kind":"ready","serviceVersion":"2.3.28"})"), std::string::npos);
  // One tree, one text.
  EXPECT_EQ(line, AgentFraming::event("state", written(state)));
}

TEST(AgentStateRecords, ASyncSetUpOutcomeBecomesItsReplyWithOnlyTheFieldsItCarries) {
  using Kind = ServerSyncSetup::Kind;
  // Some rows fill a field their outcome must not pass on, such as the text "ignored" beside
  // needsRecoveryCode; the second row is an enabled setup with no code to show.
  const struct {
    ServerSyncSetup setup;
    const char* reply;
  } cases[] = {
      {{Kind::enabled, "ABCD-EFGH", ""}, R"({"recoveryCode":"ABCD-EFGH","status":"enabled"})"},
      {{Kind::enabled, std::nullopt, ""}, R"({"status":"enabled"})"},
      {{Kind::needsRecoveryCode, std::nullopt, "ignored"}, R"({"status":"needsRecoveryCode"})"},
      {{Kind::signedOut, std::nullopt, "Войдите"}, R"({"message":"Войдите","status":"signedOut"})"},
      {{Kind::failed, "not shown", "Сбой"}, R"({"message":"Сбой","status":"failed"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SyncSetupReply::from(c.setup).toJSON(AgentFraming::kDates).dump(), c.reply);
  }
  // With its only member unset, the reply is an empty object and not null.
  EXPECT_EQ(SyncCodeReply{}.toJSON(AgentFraming::kDates).dump(), "{}");
}

}  // namespace
}  // namespace pelorin::agent_state_test
