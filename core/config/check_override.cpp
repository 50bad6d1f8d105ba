/*
 * Keeps one connection's forced check settings in a sparse map and converts them to and from JSON.
 * The constructor and fromJSON both store through set, which erases rather than stores inherit.
 * The map therefore holds forced values only, and equal choices give equal maps.
 */
#include "core/config/check_override.h"

#include "core/text/l10n.h"

namespace pelorin {

std::string title(CheckOverride value) {
  switch (value) {
    case CheckOverride::inherit:
      return tr("Как в общих");
    case CheckOverride::on:
      return tr("Включено");
    case CheckOverride::off:
      return tr("Выключено");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

CheckOverrides::CheckOverrides(const std::map<CheckKind, CheckOverride>& values) {
  for (const auto& [check, value] : values) set(value, check);
}

CheckOverride CheckOverrides::value(CheckKind check) const {
  auto found = values_.find(check);
  return found == values_.end() ? CheckOverride::inherit : found->second;
}

void CheckOverrides::set(CheckOverride value, CheckKind check) {
  if (value == CheckOverride::inherit) {
    values_.erase(check);
  } else {
    values_[check] = value;
  }
}

JSONValue CheckOverrides::toJSON(JSONDates) const {
  JSONValue object = JSONValue::object();
  for (const auto& [check, value] : values_)
    object[std::string(nameOf(check))] = std::string(nameOf(value));
  return object;
}

CheckOverrides CheckOverrides::fromJSON(const JSONReader& reader) {
  CheckOverrides result;
  // Key order puts "management" before "session": the current name wins.
  reader.forEachMember([&](std::string_view key, const JSONReader& member) {
    // Read before the key is looked up, so a non-string value fails even under an unknown check
    // name.
    std::string word = member.string();
    auto check = checkKindFromStoredName(key);
    auto value = enumFromName<CheckOverride>(word);
    // An inherit word also gets here and erases: "management": "on" followed by "session":
    // "inherit" leaves no entry.
    if (check && value) result.set(*value, *check);
  });
  return result;
}

}  // namespace pelorin
