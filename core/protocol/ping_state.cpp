#include "core/protocol/ping_state.h"

#include <charconv>
#include <cmath>

#include "core/protocol/case_coding.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// `number` in fixed notation with `decimals` digits after a "." whatever the
// locale, rounded as printf rounds (an exact tie goes to the even digit).
std::string fixed(double number, int decimals) {
  char buffer[400];  // the longest double in fixed notation fits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return {};
  return std::string(buffer, result.ptr);
}

// The looked-up text with its "%.1f" replaced by the value.
std::string withOneDecimal(std::string text, double milliseconds) {
  constexpr std::string_view placeholder = "%.1f";
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), fixed(milliseconds, 1));
  return text;
}

}  // namespace

std::optional<std::string> PingState::text() const {
  switch (kind) {
    case Kind::hidden:
      return std::nullopt;
    case Kind::waiting:
      return std::string("…");
    case Kind::noReply:
      return tr("нет ответа");
    case Kind::reply:
      if (milliseconds < 10.0) return withOneDecimal(tr("%%.1f мс"), milliseconds);
      return tr("%@ мс", fixed(std::round(milliseconds), 0));
  }
  return std::nullopt;
}

JSONValue PingState::toJSON(JSONDates) const {
  JSONValue payload = JSONValue::object();
  if (kind == Kind::reply) payload["_0"] = milliseconds;
  return CaseCoding::write(nameOf(kind), std::move(payload));
}

PingState PingState::fromJSON(const JSONReader& reader) {
  constexpr auto names = EnumNames<Kind>::names;
  const CaseCoding::ReadCase found = CaseCoding::read(reader, names);
  PingState state{static_cast<Kind>(found.index), 0};
  if (state.kind == Kind::reply) state.milliseconds = found.payload.require<double>("_0");
  return state;
}

void PingState::hashInto(Hasher& hasher) const {
  hasher.add(kind);
  if (kind == Kind::reply) hasher.add(milliseconds);
}

}  // namespace pelorin
