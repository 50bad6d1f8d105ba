#pragma once

#include "core/dispatch/work_queue.h"

namespace pelorin::dispatch_detail {

// The job as a worker runs it: every text it words, from the first to the
// last, in the language of the process at the moment it was handed over,
// whatever language is set while it runs (a client's language arriving on
// the main queue halfway through an import's notes).
Task inLanguageOfNow(Task job);

}  // namespace pelorin::dispatch_detail
