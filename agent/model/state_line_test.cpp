/*
 * Checks the writer by comparison: a state goes through StateLineWriter and through the plain
 * framing of the whole tree, and the two strings must be identical. The first test feeds several
 * states to one writer in a row, so later lines can draw on text kept from earlier ones. The
 * second covers a state that has no JSON form.
 */
#include "agent/model/state_line.h"

#include <gtest/gtest.h>

#include <limits>

#include "agent/protocol/agent_framing.h"
#include "core/config/internal_profile.h"

namespace pelorin::state_line_test {
namespace {

// The reference line, made with the framing's own date form, so that a difference in dates, key
// order or escaping shows as a string mismatch.
std::string framed(const AgentState& state) {
  return AgentFraming::event("state", state.toJSON(AgentFraming::kDates));
}

TEST(StateLineWriter, WritesWhatTheFramingWritesForTheWholeTree) {
  StateLineWriter writer;
  AgentState state;
  state.link = {"connecting", std::nullopt, std::nullopt};
  state.badge = "–";
  state.headline = "Подключений нет";
  EXPECT_EQ(writer.eventLine(state), framed(state));

  // The slash, the quotes and the Cyrillic letters make both paths agree on escaping too.
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Офис / склад \"1\"";
  state.configuration.profiles.push_back(profile);
  state.rows.push_back({profile.id, "internal", "Офис", std::nullopt, false, "disconnected",
                        "Выключено", "idle", std::nullopt, std::nullopt, false});
  EngineSnapshot snapshot;
  snapshot.configurationDigest = "d";
  state.snapshot = snapshot;
  state.blocker = BlockerInfo{"noService", "t", "g"};
  state.protectionNotice = ProtectionNoticeInfo{"h", "t"};
  state.pendingImport = ImportPreview{"a.pelorin", "s", 1, 0};
  state.sync = SyncInfo{
      true, "agreed", "line", true, fromSecondsSince1970(1700000000.25), {{"B", "x"}, {"A", "y"}}};
  state.notices.push_back({UUID::random(), "error", "текст"});
  state.warnings = {"w"};
  state.edits = {JSONValue{{"target", {{"kind", "directList"}}}}};
  state.serverScripts.push_back({UUID::random(), "peer", "out"});
  state.problems.secrets = "s";
  EXPECT_EQ(writer.eventLine(state), framed(state));

  // Changed large members are written again, unchanged ones reused.
  state.configuration.profiles[0].name = "Другое";
  state.snapshot->configurationDigest = "e";
  EXPECT_EQ(writer.eventLine(state), framed(state));
  // The snapshot goes from a value to none here: text kept for the old one must not reach the
  // line.
  state.snapshot.reset();
  EXPECT_EQ(writer.eventLine(state), framed(state));
}

TEST(StateLineWriter, AStateJSONCannotCarryBecomesAnEmptyObject) {
  StateLineWriter writer;
  AgentState state;
  // JSON has no NaN, so one such date turns the whole line into an empty object, not just its own
  // member.
  state.sync = SyncInfo{
      true, "agreed", "", false, fromSecondsSince1970(std::numeric_limits<double>::quiet_NaN()),
      {}};
  EXPECT_EQ(writer.eventLine(state), "{}\n");
  EXPECT_EQ(framed(state), "{}\n");
}

}  // namespace
}  // namespace pelorin::state_line_test
