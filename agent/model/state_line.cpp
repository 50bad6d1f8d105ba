/*
 * Writes the state event as one line of compact JSON, joined from the text of each member instead
 * of from one large JSON tree. The writer keeps the configuration and the snapshot with their
 * encoded texts between calls and encodes them again only when they differ, so a writer should be
 * reused from push to push. The other members are encoded each time. A value that cannot be
 * written throws Unwritable out of encode(), and eventLine() turns that into an empty object.
 */
#include "agent/model/state_line.h"

#include "agent/protocol/agent_framing.h"
#include "core/json/json_text.h"
#include "core/protocol/helper_coding.h"

namespace pelorin {

namespace {

constexpr JSONDates kStateDates = AgentFraming::kDates;

// Appends `"key":` and the value's compact text.
void appendMember(std::string& line, bool& first, std::string_view key, std::string_view text) {
  // The comma goes before each member but the first, so optional members can be skipped without
  // leaving a stray one. The key is appended without escaping and the text must already be valid
  // JSON.
  if (!first) line.push_back(',');
  first = false;
  line.push_back('"');
  line.append(key);
  line.append("\":");
  line.append(text);
}

// A value that JSON cannot carry (a date that is no finite number).
struct Unwritable {};

// The check comes before the writing, so a bad value stops the whole line and not just its own
// member.
std::string compactText(const JSONValue& value) {
  if (!HelperCoding::isWritable(value)) throw Unwritable{};
  return writeCompactJSON(value);
}

// Each element is checked and encoded on its own; an empty list gives "[]".
template <typename T>
std::string compactListText(const std::vector<T>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += compactText(values[i].toJSON(kStateDates));
  }
  text.push_back(']');
  return text;
}

}  // namespace

std::string StateLineWriter::eventLine(const AgentState& state) {
  try {
    return encode(state);
  } catch (const Unwritable&) {
    // The whole line is what the framing writes for a frame it cannot write.
    return "{}\n";
  }
}

std::string StateLineWriter::encode(const AgentState& state) {
  // The text is replaced before the copy it is compared with. If encoding throws, both keep their
  // old values and still match each other, and the next call tries again.
  if (!configuration_ || !(*configuration_ == state.configuration)) {
    configurationText_ = compactText(state.configuration.toJSON(kStateDates));
    configuration_ = state.configuration;
  }
  // A state without a snapshot leaves the kept one alone, so if the same snapshot comes back its
  // text is reused.
  if (state.snapshot && (!snapshot_ || !(*snapshot_ == *state.snapshot))) {
    snapshotText_ = compactText(state.snapshot->toJSON(kStateDates));
    snapshot_ = *state.snapshot;
  }
  std::string line;
  // The two kept texts are counted exactly and 4096 bytes are added for the rest; a longer line
  // simply grows.
  line.reserve(configurationText_.size() + (state.snapshot ? snapshotText_.size() : 0) + 4096);
  line.append("{\"data\":{");
  bool first = true;
  // Keys in the byte order the framing sorts them in.
  appendMember(line, first, "app", compactText(state.app.toJSON(kStateDates)));
  appendMember(line, first, "badge", compactText(JSONValue(state.badge)));
  // An absent optional has its key left out instead of written as null, here and for the other
  // optional members below.
  if (state.blocker)
    appendMember(line, first, "blocker", compactText(state.blocker->toJSON(kStateDates)));
  appendMember(line, first, "configuration", configurationText_);
  appendMember(line, first, "connectedCount", std::to_string(state.connectedCount));
  JSONValue edits = JSONValue::array();
  for (const JSONValue& edit : state.edits) edits.push_back(edit);
  appendMember(line, first, "edits", compactText(edits));
  appendMember(line, first, "headline", compactText(JSONValue(state.headline)));
  appendMember(line, first, "link", compactText(state.link.toJSON(kStateDates)));
  appendMember(line, first, "notices", compactListText(state.notices));
  if (state.pendingImport) {
    appendMember(line, first, "pendingImport",
                 compactText(state.pendingImport->toJSON(kStateDates)));
  }
  appendMember(line, first, "problems", compactText(state.problems.toJSON(kStateDates)));
  if (state.protectionNotice) {
    appendMember(line, first, "protectionNotice",
                 compactText(state.protectionNotice->toJSON(kStateDates)));
  }
  appendMember(line, first, "rows", compactListText(state.rows));
  appendMember(line, first, "serverScripts", compactListText(state.serverScripts));
  if (state.snapshot) appendMember(line, first, "snapshot", snapshotText_);
  if (state.sync) appendMember(line, first, "sync", compactText(state.sync->toJSON(kStateDates)));
  appendMember(line, first, "warnings", compactText(JSONValue(state.warnings)));
  // "data" comes before "event" in the same byte order, and the newline ends the frame.
  line.append("},\"event\":\"state\"}\n");
  return line;
}

}  // namespace pelorin
