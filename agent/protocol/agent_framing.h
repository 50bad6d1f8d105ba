#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "agent/protocol/agent_failure.h"
#include "core/json/json_errors.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// A protocol version: two versions are equal when both numbers are.
struct AgentVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;

  JSONValue toJSON(JSONDates dates) const;
  static AgentVersion fromJSON(const JSONReader& reader);
  friend bool operator==(const AgentVersion&, const AgentVersion&) = default;
};

// The version this agent speaks; it accepts every client of the same major.
inline constexpr AgentVersion kAgentProtocol{1, 7};

// A reply record already written as the compact JSON text the frames
// below are made of (keys sorted, no spaces, "/" as "\/", dates as seconds
// since 1970), for a reply too large to build as a JSON document first.
struct AgentReplyText {
  std::string json;
};

// The lines the agent writes: one JSON object each, keys sorted, no spaces,
// dates as seconds since 1970, ended by a line feed. Equal values give
// byte-identical lines. A frame that cannot be written becomes "{}\n".
namespace AgentFraming {

inline constexpr JSONDates kDates = JSONDates::secondsSince1970;

// The longest request line, in bytes before its line feed.
inline constexpr std::size_t kLineLimit = 4194304;

// {"id": id, "ok": payload}
std::string ok(std::int64_t id, const JSONValue& payload);
// The same with a payload already written; its text becomes the line.
std::string okText(std::int64_t id, AgentReplyText payload);
// {"error": failure, "id": id}; without an id when the request's is unknown.
std::string failed(std::optional<std::int64_t> id, const AgentFailure& failure);
// {"data": payload, "event": name}
std::string event(std::string_view name, const JSONValue& payload);

// The reply to a discarded over-long line: no id, code tooLarge, and its
// text in Russian whatever the user's language.
std::string tooLargeLine();

// The detail of a decoding failure inside the invalidArguments text: a
// missing key as "нет поля «key»" in the current language; a wrong type,
// a missing value or a bad value as the key path joined by "." with ": "
// and the reader's own description (not translated).
std::string describeDecodingError(const JSONDecodeError& error);

// The argument record of a request: read from its "args" (an absent key
// reads as the empty object, a null one as null). Throws JSONDecodeError.
template <JSONDecodable T>
T decodeArguments(const JSONValue& request) {
  static const JSONValue empty = JSONValue::object();
  if (!request.is_object() || !request.contains("args")) {
    return JSONReader(empty, kDates).decode<T>();
  }
  JSONReader root(request, kDates);
  auto args = root.member("args");
  if (!args) {
    // A present null: reading any field of it fails at "args".
    static const JSONValue null;
    JSONReader nothing(null, kDates);
    try {
      return nothing.decode<T>();
    } catch (const JSONDecodeError& error) {
      throw JSONDecodeError(error.kind(), CodingPath().appendingKey("args"), error.key(),
                            error.detail());
    }
  }
  return args->decode<T>();
}

}  // namespace AgentFraming
}  // namespace pelorin
