#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// What the ping of a connection shows.
//
// JSON: a case object: {"hidden": {}}, {"waiting": {}}, {"noReply": {}} or
// {"reply": {"_0": milliseconds}}.
struct PingState {
  enum class Kind : std::uint8_t {
    hidden,   // nothing to show: display off, not connected, or an exit
    waiting,  // a ping is out
    reply,    // the last ping came back after `milliseconds`
    noReply,  // the last ping got no answer
  };

  Kind kind = Kind::hidden;
  double milliseconds = 0;  // only for `reply`

  static PingState hidden() { return {}; }
  static PingState waiting() { return {Kind::waiting, 0}; }
  static PingState noReply() { return {Kind::noReply, 0}; }
  static PingState reply(double milliseconds) { return {Kind::reply, milliseconds}; }

  // The text shown, in the current language: none while hidden; "…" while
  // waiting; "нет ответа"; below 10 ms one decimal ("4.2 мс", ties to even),
  // from 10 ms on a whole number rounded half away from zero ("11 мс").
  std::optional<std::string> text() const;

  JSONValue toJSON(JSONDates dates) const;
  static PingState fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const;
  // The same case, and for `reply` the same milliseconds (NaN equals nothing).
  friend bool operator==(const PingState& a, const PingState& b) {
    return a.kind == b.kind && (a.kind != Kind::reply || a.milliseconds == b.milliseconds);
  }
};

template <>
struct EnumNames<PingState::Kind> {
  static constexpr std::array<std::string_view, 4> names{"hidden", "waiting", "reply", "noReply"};
};

}  // namespace pelorin
