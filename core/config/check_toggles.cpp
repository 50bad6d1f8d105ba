/*
 * Decides whether a check is switched on, from the stored entries, the defaults and one
 * connection's overrides. The map may lack checks or even hold an entry for authFailure, so
 * writing, hashing and comparing use effective instead of the raw entries.
 */
#include "core/config/check_toggles.h"

namespace pelorin {

bool CheckToggles::effective(CheckKind check) const {
  if (check == CheckKind::authFailure) return true;
  auto found = values_.find(check);
  return found != values_.end() ? found->second : defaultSwitch(check);
}

bool CheckToggles::isEnabled(CheckKind check, const CheckOverrides& overrides) const {
  // Must come before the overrides, because a connection can carry an off entry for authFailure.
  if (check == CheckKind::authFailure) return true;
  switch (overrides.value(check)) {
    case CheckOverride::on:
      return true;
    case CheckOverride::off:
      return false;
    case CheckOverride::inherit:
      break;
  }
  return effective(check);
}

JSONValue CheckToggles::toJSON(JSONDates) const {
  JSONValue object = JSONValue::object();
  // Defaults are written as explicit flags, so once read back they no longer depend on
  // defaultSwitch.
  for (CheckKind check : allCases<CheckKind>())
    object[std::string(nameOf(check))] = effective(check);
  return object;
}

CheckToggles CheckToggles::fromJSON(const JSONReader& reader) {
  CheckToggles result;
  reader.forEachMember([&](std::string_view key, const JSONReader& member) {
    bool on = member.boolean();
    // "management" and "session" share one entry, so the member visited later wins.
    if (auto check = checkKindFromStoredName(key)) result.values_[*check] = on;
  });
  return result;
}

void CheckToggles::hashInto(Hasher& hasher) const {
  // Hashes the same values that operator== compares, so equal objects hash alike.
  for (CheckKind check : allCases<CheckKind>())
    hasher.add(static_cast<std::uint8_t>(effective(check) ? 1 : 0));
}

bool operator==(const CheckToggles& a, const CheckToggles& b) {
  for (CheckKind check : allCases<CheckKind>()) {
    if (a.effective(check) != b.effective(check)) return false;
  }
  return true;
}

}  // namespace pelorin
