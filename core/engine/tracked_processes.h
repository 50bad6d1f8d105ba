#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process_inspecting.h"
#include "core/platform/process_launching.h"
#include "core/store/ledger.h"

namespace pelorin {

// The children the engine launched in this run (openfortivpn, wireguard-go),
// by process id, with the program each runs and when it started, so that
// the ledger can name them for a later run; and the leftovers of a previous
// run that outlived its recovery, named until a later recovery ends them.
class TrackedProcesses {
 public:
  // Remembers a child with a positive id, running `program`, with its start
  // as `inspector` reads it; true when the list changed.
  bool track(const std::shared_ptr<ManagedProcess>& process, const std::string& program,
             ProcessInspecting& inspector);
  // Forgets the children that ended; true when any was forgotten.
  bool forgetExited();
  // The previous run's processes that could not be ended, as the ledger
  // named them: they stay in it.
  void keepLeftovers(const std::vector<std::int32_t>& ids,
                     const std::map<std::int32_t, LedgerChild>& children);
  // The ids of the children and leftovers remembered, ascending.
  std::vector<std::int32_t> ids() const;
  // The ledger's `processes` and `children` become what is remembered.
  void recordIn(Ledger& ledger) const;

 private:
  struct Child {
    std::shared_ptr<ManagedProcess> process;  // none for a leftover
    std::optional<LedgerChild> details;
  };
  std::map<std::int32_t, Child> processes_;
};

}  // namespace pelorin
