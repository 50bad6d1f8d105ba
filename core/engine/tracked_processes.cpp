/*
 * Keeps one map from process id to child, from which the ledger's process ids and details are
 * rebuilt. A launched child is entered with its process handle and a leftover without one;
 * forgetExited needs the handle to see an end, so it passes leftovers by.
 */
#include "core/engine/tracked_processes.h"

#include <algorithm>

namespace pelorin {

bool TrackedProcesses::track(const std::shared_ptr<ManagedProcess>& process,
                             const std::string& program, ProcessInspecting& inspector) {
  if (!process || process->processIdentifier() <= 0) return false;
  const std::int32_t id = process->processIdentifier();
  // Read while the child is ours: until it is reaped, its id is no other's.
  processes_[id] = Child{process, LedgerChild{program, inspector.startOf(id)}};
  return true;
}

bool TrackedProcesses::forgetExited() {
  return std::erase_if(processes_, [](const auto& entry) {
           return entry.second.process && !entry.second.process->isRunning();
         }) > 0;
}

void TrackedProcesses::keepLeftovers(const std::vector<std::int32_t>& ids,
                                     const std::map<std::int32_t, LedgerChild>& children) {
  for (std::int32_t id : ids) {
    // An id the ledger did not describe is kept without details. With ids 40 and 41 and a
    // description of 40 alone, recordIn later writes both to processes but just 40 to children.
    auto named = children.find(id);
    processes_[id] =
        Child{nullptr,
              named == children.end() ? std::nullopt : std::optional<LedgerChild>(named->second)};
  }
}

std::vector<std::int32_t> TrackedProcesses::ids() const {
  std::vector<std::int32_t> ids;
  for (const auto& [id, child] : processes_) ids.push_back(id);
  return ids;
}

void TrackedProcesses::recordIn(Ledger& ledger) const {
  ledger.processes = ids();
  ledger.children.clear();
  for (const auto& [id, child] : processes_)
    if (child.details) ledger.children.emplace(id, *child.details);
}

}  // namespace pelorin
