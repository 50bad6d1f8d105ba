#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/config/check_kind.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// A connection's choice for one check: follow the global switch, or force it.
enum class CheckOverride : std::uint8_t { inherit, on, off };

template <>
struct EnumNames<CheckOverride> {
  static constexpr std::array<std::string_view, 3> names{"inherit", "on", "off"};
};

// "Как в общих", "Включено", "Выключено" in the current language.
std::string title(CheckOverride value);

// One connection's overrides. Only forced checks have an entry; a check
// without one inherits.
//
// JSON: a bare object from check identifier to "on" or "off". Reading takes
// "management" as `session`, skips unknown checks and unknown words, drops
// "inherit"; a non-string value fails.
class CheckOverrides {
 public:
  CheckOverrides() = default;
  // Entries holding `inherit` are dropped.
  explicit CheckOverrides(const std::map<CheckKind, CheckOverride>& values);

  const std::map<CheckKind, CheckOverride>& values() const { return values_; }
  CheckOverride value(CheckKind check) const;
  // `inherit` removes the check's entry; `on` and `off` store it.
  void set(CheckOverride value, CheckKind check);
  bool empty() const { return values_.empty(); }

  JSONValue toJSON(JSONDates dates) const;
  static CheckOverrides fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(values_); }
  friend bool operator==(const CheckOverrides&, const CheckOverrides&) = default;

 private:
  std::map<CheckKind, CheckOverride> values_;
};

}  // namespace pelorin
