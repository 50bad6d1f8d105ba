#pragma once

#include <map>

#include "core/base/hasher.h"
#include "core/config/check_kind.h"
#include "core/config/check_override.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The global on/off switch of each check. A check without an entry has its
// default switch; the wrong-password check is always on.
//
// JSON: a bare object from check identifier to a flag. Writing gives all
// thirteen checks with their effective switch; reading takes "management" as
// `session`, skips unknown names and fails on a non-boolean value.
class CheckToggles {
 public:
  CheckToggles() = default;
  explicit CheckToggles(std::map<CheckKind, bool> values) : values_(std::move(values)) {}

  const std::map<CheckKind, bool>& values() const { return values_; }
  void set(CheckKind check, bool on) { values_[check] = on; }

  // The switch in force: always on for `authFailure`, else the entry, else the default.
  bool effective(CheckKind check) const;

  // Whether the check runs for a connection with these overrides: always for
  // `authFailure`; else a forced override decides; else the global switch.
  // (The caller first asks `applies` for the connection's kind.)
  bool isEnabled(CheckKind check, const CheckOverrides& overrides) const;

  JSONValue toJSON(JSONDates dates) const;
  static CheckToggles fromJSON(const JSONReader& reader);

  // Equality and hash go by the effective switches: an entry equal to the
  // default makes no difference.
  void hashInto(Hasher& hasher) const;
  friend bool operator==(const CheckToggles& a, const CheckToggles& b);

 private:
  std::map<CheckKind, bool> values_;
};

}  // namespace pelorin
