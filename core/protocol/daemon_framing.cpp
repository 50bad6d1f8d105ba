/*
 * Turns a DaemonFrame into one line of JSON and reads such a line back. Reading is one parse in
 * decodeLine: id and v are checked first and make the header, then error, request and response are
 * checked, and the frame is filled only when all of them pass. The readers return a Member, which
 * keeps an absent value, which is accepted, apart from one of the wrong kind, which is not.
 * Writing tries the given frame and falls back to an error frame with the same id.
 */
#include "core/protocol/daemon_framing.h"

#include <cmath>

#include "core/json/json_text.h"
#include "core/protocol/helper_coding.h"

namespace pelorin::DaemonFraming {

namespace {

// Both powers are exact as doubles, while INT64_MAX and UINT64_MAX are not and would round up to
// them, so the range checks below refuse a number equal to the power as well.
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

// The finite test is needed because the floor of infinity is infinity, which would pass as whole.
bool isWhole(double number) {
  return std::isfinite(number) && std::floor(number) == number;
}

Member<std::uint64_t> unsignedMember(const JSONValue& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  // Read as unsigned before the signed branch, which goes through int64_t and could not hold an id
  // such as 18446744073709551615.
  if (found->is_number_unsigned()) return {true, found->get<std::uint64_t>()};
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < 0) return invalidMember<std::uint64_t>();
    return {true, static_cast<std::uint64_t>(value)};
  }
  if (found->is_number_float()) {
    const double number = found->get<double>();
    // 5.0 gives 5 and 5.5 is refused. The bounds come before the cast, because converting a double
    // outside the integer's range is undefined.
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
    // -2^63 is INT64_MIN and fits, while 2^63 is one past INT64_MAX, so only the upper bound is
    // excluded.
    if (!isWhole(number) || number < -kTwoTo63 || number >= kTwoTo63)
      return invalidMember<std::int64_t>();
    return {true, static_cast<std::int64_t>(number)};
  }
  return invalidMember<std::int64_t>();
}

// A request or response body: an object, or absent. Moved out of the frame's
// document, which is not copied.
Member<JSONValue> bodyMember(JSONValue& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_object()) return invalidMember<JSONValue>();
  // Leaves the member moved from, so a body can be taken from a document only once.
  return {true, std::move(*found)};
}

Member<DaemonFrameError> errorMember(const JSONValue& object) {
  auto found = object.find("error");
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_object()) return invalidMember<DaemonFrameError>();
  auto code = found->find("code");
  auto message = found->find("message");
  if (code == found->end() || !code->is_string() || message == found->end() ||
      !message->is_string()) {
    return invalidMember<DaemonFrameError>();
  }
  return {true, DaemonFrameError{code->get<std::string>(), message->get<std::string>()}};
}

std::optional<Header> headerOf(const JSONValue& object) {
  const auto id = unsignedMember(object, "id");
  const auto v = signedMember(object, "v");
  if (!id.valid || !v.valid) return std::nullopt;
  return Header{id.value, v.value};
}

JSONValue frameJSON(const DaemonFrame& frame) {
  JSONValue object = JSONValue::object();
  if (frame.error)
    object["error"] = {{"code", frame.error->code}, {"message", frame.error->message}};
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
  // The replacement carries no body, so a value that could not be written is gone from it, and the
  // id still pairs it with its request. Should it fail as well, the line is just the line feed.
  if (!text) text = written(DaemonFrame::errorFrame(frame.id, DaemonFrameErrors::internal()));
  return text.value_or("") + "\n";
}

DecodedLine decodeLine(std::string_view line) {
  DecodedLine decoded;
  JSONValue object;
  try {
    // The nesting is checked on the bytes before anything is parsed, and the
    // document's memory while it is built: a line nested millions deep, or
    // holding millions of empty objects, would cost many times its bytes.
    object = parseJSON(line, JSONLimits{.maxNesting = kMaxNesting});
  } catch (const JSONSyntaxError&) {
    return decoded;
  }
  if (!object.is_object()) return decoded;
  decoded.header = headerOf(object);
  if (!decoded.header) return decoded;
  const auto error = errorMember(object);
  auto request = bodyMember(object, "request");
  auto response = bodyMember(object, "response");
  // The header stays set here: {"id":1,"request":[]} gives id 1 and no frame.
  if (!request.valid || !response.valid || !error.valid) return decoded;
  decoded.frame = DaemonFrame{decoded.header->id, decoded.header->v, std::move(request.value),
                              std::move(response.value), error.value};
  return decoded;
}

std::optional<DaemonFrame> decodeFrame(std::string_view line) {
  return decodeLine(line).frame;
}

// Parses the whole line, as decodeFrame does; a caller that needs both halves gets them from
// decodeLine for one parse.
std::optional<Header> decodeHeader(std::string_view line) {
  return decodeLine(line).header;
}

}  // namespace pelorin::DaemonFraming
