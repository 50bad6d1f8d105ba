/*
 * Captures the caller's language by value at hand-over and pins it around the job.
 */
#include "core/dispatch/worker_language.h"

#include "core/text/language_scope.h"

namespace pelorin::dispatch_detail {

Task inLanguageOfNow(Task job) {
  return [language = L10n::language(), job = std::move(job)] {
    const PinnedLanguage wording(language);
    job();
  };
}

}  // namespace pelorin::dispatch_detail
