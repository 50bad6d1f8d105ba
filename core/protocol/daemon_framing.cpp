#include "core/protocol/daemon_framing.h"

#include <cmath>

#include "core/json/json_text.h"
#include "core/protocol/helper_coding.h"

namespace pelorin::DaemonFraming {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// One optional member as read: absent (or null), a value, or present with a
// value of the wrong kind.
template <typename T>
struct Member {
  bool valid = true;
  std::optional<T> value;
};

template <typename T>
Member<T> invalidMember() {
  return {false, std::nullopt};
}

bool isWhole(double number) { return std::isfinite(number) && std::floor(number) == number; }

Member<std::uint64_t> unsignedMember(const JSONValue& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_number_unsigned()) return {true, found->get<std::uint64_t>()};
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < 0) return invalidMember<std::uint64_t>();
    return {true, static_cast<std::uint64_t>(value)};
  }
  if (found->is_number_float()) {
    const double number = found->get<double>();
    if (!isWhole(number) || number < 0 || number >= kTwoTo64) return invalidMember<std::uint64_t>();
    return {true, static_cast<std::uint64_t>(number)};
  }
  return invalidMember<std::uint64_t>();
}

Member<std::int64_t> signedMember(const JSONValue& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return invalidMember<std::int64_t>();
    return {true, static_cast<std::int64_t>(value)};
  }
  if (found->is_number_integer()) return {true, found->get<std::int64_t>()};
  if (found->is_number_float()) {
    const double number = found->get<double>();
    if (!isWhole(number) || number < -kTwoTo63 || number >= kTwoTo63) return invalidMember<std::int64_t>();
    return {true, static_cast<std::int64_t>(number)};
  }
  return invalidMember<std::int64_t>();
}

// A request or response body: an object, or absent.
Member<JSONValue> bodyMember(const JSONValue& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_object()) return invalidMember<JSONValue>();
  return {true, *found};
}

Member<DaemonFrameError> errorMember(const JSONValue& object) {
  auto found = object.find("error");
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_object()) return invalidMember<DaemonFrameError>();
  auto code = found->find("code");
  auto message = found->find("message");
  if (code == found->end() || !code->is_string() || message == found->end() || !message->is_string()) {
    return invalidMember<DaemonFrameError>();
  }
  return {true, DaemonFrameError{code->get<std::string>(), message->get<std::string>()}};
}

// Whether arrays and objects nest no deeper than the limit. Looks at the raw
// text, so nothing deeper is ever built.
bool nestingWithinLimit(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<JSONValue> parseObject(std::string_view line) {
  try {
    JSONValue value = parseJSON(line);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

JSONValue frameJSON(const DaemonFrame& frame) {
  JSONValue object = JSONValue::object();
  if (frame.error) object["error"] = {{"code", frame.error->code}, {"message", frame.error->message}};
  if (frame.id) object["id"] = *frame.id;
  if (frame.request) object["request"] = *frame.request;
  if (frame.response) object["response"] = *frame.response;
  if (frame.v) object["v"] = *frame.v;
  return object;
}

std::optional<std::string> written(const DaemonFrame& frame) {
  try {
    JSONValue object = frameJSON(frame);
    if (!HelperCoding::isWritable(object)) return std::nullopt;
    std::string text = writeCompactJSON(object);
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string encode(const DaemonFrame& frame) {
  std::optional<std::string> text = written(frame);
  if (!text) text = written(DaemonFrame::errorFrame(frame.id, DaemonFrameErrors::internal()));
  return text.value_or("") + "\n";
}

std::optional<DaemonFrame> decodeFrame(std::string_view line) {
  // The bodies are handed on to record decoders: keep their depth bounded.
  if (!nestingWithinLimit(line)) return std::nullopt;
  const std::optional<JSONValue> object = parseObject(line);
  if (!object) return std::nullopt;
  const auto id = unsignedMember(*object, "id");
  const auto v = signedMember(*object, "v");
  const auto request = bodyMember(*object, "request");
  const auto response = bodyMember(*object, "response");
  const auto error = errorMember(*object);
  if (!id.valid || !v.valid || !request.valid || !response.valid || !error.valid) return std::nullopt;
  // A number too large for a double reads as infinity: no JSON value is that.
  if (!HelperCoding::isWritable(*object)) return std::nullopt;
  return DaemonFrame{id.value, v.value, request.value, response.value, error.value};
}

std::optional<Header> decodeHeader(std::string_view line) {
  const std::optional<JSONValue> object = parseObject(line);
  if (!object) return std::nullopt;
  const auto id = unsignedMember(*object, "id");
  const auto v = signedMember(*object, "v");
  if (!id.valid || !v.valid) return std::nullopt;
  return Header{id.value, v.value};
}

}  // namespace pelorin::DaemonFraming
