#pragma once

#include <array>
#include <cstdint>

#include "core/base/hasher.h"
#include "core/config/check_toggles.h"
#include "core/config/recovery_action.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The global watchdog settings. The record keeps whatever periods it is
// given; its users clamp them (`clamped`) before use.
struct WatchdogSettings {
  static constexpr std::int64_t kMinPeriodSeconds = 5;
  static constexpr std::int64_t kMaxPeriodSeconds = 300;
  static constexpr std::int64_t kMinPingPeriodSeconds = 1;
  static constexpr std::int64_t kMaxPingPeriodSeconds = 60;
  static constexpr std::array<std::int64_t, 11> periodChoices{5,  10, 15,  20,  30, 45,
                                                              60, 90, 120, 180, 300};
  static constexpr std::array<std::int64_t, 8> pingPeriodChoices{1, 2, 3, 5, 10, 15, 30, 60};

  std::int64_t periodSeconds = 15;
  std::int64_t pingPeriodSeconds = 5;
  RecoveryAction recoveryAction = RecoveryAction::soft;
  CheckToggles checks;
  bool showPing = true;

  // The same settings with the check period limited to 5...300 s and the
  // ping period to 1...60 s.
  WatchdogSettings clamped() const;

  // Whether a check runs for a connection with these overrides.
  bool isEnabled(CheckKind check, const CheckOverrides& overrides) const {
    return checks.isEnabled(check, overrides);
  }

  // JSON: all five keys always written, unclamped; each read when present and
  // not null, else its default. An unknown recovery action fails.
  JSONValue toJSON(JSONDates dates) const;
  static WatchdogSettings fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(periodSeconds).add(pingPeriodSeconds).add(recoveryAction).add(checks).add(showPing);
  }
  friend bool operator==(const WatchdogSettings&, const WatchdogSettings&) = default;
};

}  // namespace pelorin
