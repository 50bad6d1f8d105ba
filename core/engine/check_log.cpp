/*
 * Decides whether a check result is logged again by comparing its outcome, joined into one text,
 * with the last one admitted for the same connection and check.
 */
#include "core/engine/check_log.h"

#include "core/base/enum_names.h"

namespace pelorin {

std::string CheckLog::key(const UUID& id, CheckKind check) {
  return id.text() + "|" + std::string(nameOf(check));
}

std::string CheckLog::signature(bool ok, const std::string& result, const std::string& action) {
  return std::string(ok ? "true" : "false") + "|" + result + "|" + action;
}

bool CheckLog::admit(const UUID& id, CheckKind check, bool ok, const std::string& result,
                     const std::string& action, TimePoint now, Instant paced) {
  std::string entryKey = key(id, check);
  std::string entrySignature = signature(ok, result, action);
  auto found = entries_.find(entryKey);
  auto pacedAt = pacedAt_.find(entryKey);
  // A first or changed result skips the window; an unchanged one is refused at 299 s and admitted
  // at 300 s.
  if (found != entries_.end() && found->second.signature == entrySignature &&
      pacedAt != pacedAt_.end() &&
      std::chrono::duration<double>(paced - pacedAt->second).count() < kRepeatSeconds) {
    return false;
  }
  // Both maps change only on admission, so refused repeats do not extend the window.
  entries_[entryKey] = {std::move(entrySignature), now};
  pacedAt_[entryKey] = paced;
  return true;
}

void CheckLog::clear() {
  entries_.clear();
  pacedAt_.clear();
}

}  // namespace pelorin
