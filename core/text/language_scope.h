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

}  // namespace pelorin
