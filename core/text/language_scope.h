#pragma once

#include "core/text/l10n.h"

namespace pelorin {

// Sets the process language for one scope and puts the previous one back.
// Meant for tests and for code that must render in a fixed language.
class LanguageScope {
 public:
  explicit LanguageScope(AppLanguage language) : previous_(L10n::language()) {
    L10n::setLanguage(language);
  }
  ~LanguageScope() { L10n::setLanguage(previous_); }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  AppLanguage previous_;
};

// Keeps this thread's texts in one language for one scope, whatever another
// thread sets meanwhile (a note worded on a worker while a client's language
// arrives on the main queue).
class PinnedLanguage {
 public:
  explicit PinnedLanguage(AppLanguage language) : previous_(L10n::pinThreadLanguage(language)) {}
  ~PinnedLanguage() { L10n::pinThreadLanguage(previous_); }
  PinnedLanguage(const PinnedLanguage&) = delete;
  PinnedLanguage& operator=(const PinnedLanguage&) = delete;

 private:
  std::optional<AppLanguage> previous_;
};

}  // namespace pelorin
