#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/text/l10n.h"

namespace pelorin {

// What a check answers the runner: the next check follows, or the pass over
// this connection is over for this tick.
enum class CheckEnd : std::uint8_t { next, passEnds };

// What every check of one pass shares: the connection checked, the moment
// the pass began, and whether a failed check of this pass already chose a
// recovery (only the first one does; the later ones say so).
struct CheckPassValues {
  UUID id;
  TimePoint at;
  bool recovering = false;
};

// The action text of a failed check: the first failure of a pass runs
// `recover` and answers its text; a later one runs nothing and says that
// the connection is already being restored.
template <typename Recover>
std::string recoveryAction(bool& recovering, Recover&& recover) {
  if (recovering) return tr("уже восстанавливается");
  recovering = true;
  return std::forward<Recover>(recover)();
}

// One row of a pass's table: the switch that turns the check off for a
// connection, and the check. A row without a switch runs on every pass: a
// guard, a step that is no check of its own, or one that reads the switch
// it needs itself.
template <typename Pass>
struct CheckRow {
  std::optional<CheckKind> switchedBy;
  CheckEnd (Pass::*run)();
};

// Runs a pass's table in order: a row whose switch is off for the
// connection (`Pass::isOn`) is skipped, and the first check that ends the
// pass is the last one run.
template <typename Pass, std::size_t N>
void runChecks(const std::array<CheckRow<Pass>, N>& table, Pass& pass) {
  for (const CheckRow<Pass>& row : table) {
    if (row.switchedBy && !pass.isOn(*row.switchedBy)) continue;
    if ((pass.*row.run)() == CheckEnd::passEnds) return;
  }
}

}  // namespace pelorin
