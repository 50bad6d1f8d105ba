#pragma once

#include <string>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The last result the watchdog wrote for one connection's check, as the
// engine keeps it to hold back repeats and as the snapshot shows it.
//
// JSON: "signature" and "loggedAt", both required.
struct CheckLogState {
  std::string signature;  // "true"/"false" | result | action
  TimePoint loggedAt;

  JSONValue toJSON(JSONDates dates) const;
  static CheckLogState fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(signature).add(loggedAt); }
  friend bool operator==(const CheckLogState&, const CheckLogState&) = default;
};

}  // namespace pelorin
