#pragma once

// A text made once in each language the application speaks, for tests that
// check both wordings at once.

#include <functional>
#include <ostream>
#include <string>

#include "core/text/language_scope.h"

namespace pelorin::testlab {

// A text made in Russian and the same text made in English.
struct BothLanguages {
  std::string ru;
  std::string en;
  friend bool operator==(const BothLanguages&, const BothLanguages&) = default;
};

inline BothLanguages inBothLanguages(const std::function<std::string()>& make) {
  BothLanguages result;
  {
    LanguageScope scope(AppLanguage::ru);
    result.ru = make();
  }
  {
    LanguageScope scope(AppLanguage::en);
    result.en = make();
  }
  return result;
}

inline std::ostream& operator<<(std::ostream& out, const BothLanguages& texts) {
  return out << "{ru: \"" << texts.ru << "\", en: \"" << texts.en << "\"}";
}

}  // namespace pelorin::testlab
