#pragma once

#include <map>
#include <string>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/dispatch/work_queue.h"
#include "core/protocol/check_log_state.h"

namespace pelorin {

// Keeps the watchdog log from repeating itself: a check result that did not
// change is written again at most once every 300 s, any change at once.
// Lives in memory while one user owns the service (a take-over empties
// it); touched only on its queue.
class CheckLog {
 public:
  static constexpr double kRepeatSeconds = 300;

  // Whether the result is to be written now; when it is, it becomes the
  // key's last written result, shown with the wall-clock time `now`. The
  // window runs on the monotonic `paced` (the queue's clock), so a wall
  // clock stepped either way neither holds a repeat back nor lets one
  // through early. An unchanged result within the window leaves the entry
  // (and its times) as they were.
  bool admit(const UUID& id, CheckKind check, bool ok, const std::string& result,
             const std::string& action, TimePoint now, Instant paced);

  static std::string key(const UUID& id, CheckKind check);
  static std::string signature(bool ok, const std::string& result, const std::string& action);

  const std::map<std::string, CheckLogState>& entries() const { return entries_; }
  // Forgets every result: the next of each is written at once.
  void clear();

 private:
  std::map<std::string, CheckLogState> entries_;
  std::map<std::string, Instant> pacedAt_;
};

}  // namespace pelorin
