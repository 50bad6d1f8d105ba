/*
 * Builds the lines the agent sends and words the errors of argument decoding. Frames built as JSON
 * documents share one writer, which adds the line feed and holds the fallback; a payload that is
 * already text is spliced into its frame instead, so it passes neither the writer nor its checks.
 */
#include "agent/protocol/agent_framing.h"

#include "core/json/json_text.h"
#include "core/protocol/helper_coding.h"
#include "core/text/l10n.h"

namespace pelorin {

JSONValue AgentVersion::toJSON(JSONDates) const {
  return JSONValue{{"major", major}, {"minor", minor}};
}

AgentVersion AgentVersion::fromJSON(const JSONReader& reader) {
  AgentVersion version;
  version.major = reader.require<std::int64_t>("major");
  version.minor = reader.require<std::int64_t>("minor");
  return version;
}

namespace AgentFraming {

namespace {

// Two guards keep a bad value from reaching the caller as an exception: the check beforehand and
// the catch around the writer.
std::string frameLine(const JSONValue& frame) {
  if (!HelperCoding::isWritable(frame)) return "{}\n";
  try {
    std::string line = writeCompactJSON(frame);
    line.push_back('\n');
    return line;
  } catch (const std::exception&) {
    return "{}\n";
  }
}

}  // namespace

std::string ok(std::int64_t id, const JSONValue& payload) {
  JSONValue frame = JSONValue::object();
  frame["id"] = id;
  frame["ok"] = payload;
  return frameLine(frame);
}

// Must match ok() byte for byte, which works because "id" sorts before "ok". With id 5 and the
// text {} the line is {"id":5,"ok":{}}. The payload has to be complete JSON already.
std::string okText(std::int64_t id, AgentReplyText payload) {
  const std::string head = "{\"id\":" + std::to_string(id) + ",\"ok\":";
  std::string line = std::move(payload.json);
  line.insert(0, head);
  line += "}\n";
  return line;
}

std::string failed(std::optional<std::int64_t> id, const AgentFailure& failure) {
  JSONValue frame = JSONValue::object();
  frame["error"] = failure.toJSON(kDates);
  if (id) frame["id"] = *id;
  return frameLine(frame);
}

std::string event(std::string_view name, const JSONValue& payload) {
  JSONValue frame = JSONValue::object();
  frame["data"] = payload;
  frame["event"] = std::string(name);
  return frameLine(frame);
}

std::string tooLargeLine() {
  // Russian on purpose: the reader thread writes it without the language.
  return failed(std::nullopt, AgentFailure(AgentErrorCode::tooLarge,
                                           L10n::format("Строка длиннее %@ байт отброшена",
                                                        {std::to_string(kLineLimit)})));
}

std::string describeDecodingError(const JSONDecodeError& error) {
  // A missing key is named alone, without the path that leads to it.
  if (error.kind() == JSONDecodeError::Kind::keyNotFound) return tr("нет поля «%@»", error.key());
  if (error.path().empty()) return error.detail();
  std::string path;
  for (const CodingPath::Segment& segment : error.path().segments()) {
    if (!path.empty()) path += ".";
    // List positions appear as plain numbers: the segments args, 2 and id give "args.2.id".
    path += segment.isIndex ? std::to_string(segment.index) : segment.key;
  }
  return path + ": " + error.detail();
}

}  // namespace AgentFraming
}  // namespace pelorin
