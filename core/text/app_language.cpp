/*
 * Turns language codes and environment variables into one of the two program languages.
 * fromEnvironment picks the variable that decides, cuts it down to its locale name and hands that
 * to initFromPreferredCodes, which compares the first piece of a code. The two have different
 * fallbacks: nothing set or a neutral locale gives Russian, a foreign language gives English.
 */
#include "core/text/app_language.h"

#include "core/base/text_trimming.h"

extern char** environ;

namespace pelorin::app_language {

namespace {

// ASCII letters only, whatever locale the process runs in.
std::string lowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// The first non-empty piece of a code split at "-" and "_".
std::string_view firstPiece(std::string_view code) {
  // Leading separators are skipped, so "_ru" gives "ru"; a code made of separators alone gives an
  // empty piece.
  std::size_t start = code.find_first_not_of("-_");
  if (start == std::string_view::npos) return {};
  std::size_t end = code.find_first_of("-_", start);
  return code.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::string_view code(AppLanguage language) {
  return nameOf(language);
}

std::optional<AppLanguage> fromCode(std::string_view text) {
  return enumFromName<AppLanguage>(text);
}

AppLanguage initFromPreferredCodes(const std::vector<std::string>& codes) {
  for (const std::string& candidate : codes) {
    std::string piece = lowercase(firstPiece(candidate));
    // The whole piece must match: "english" decides nothing and the next code is tried.
    if (piece == "ru") return AppLanguage::ru;
    if (piece == "en") return AppLanguage::en;
  }
  return AppLanguage::en;
}

AppLanguage fromEnvironment(const std::map<std::string, std::string>& environment) {
  for (const char* name : {"PELORIN_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto found = environment.find(name);
    if (found == environment.end()) continue;
    std::string_view value = trimText(found->second, Trim::asciiWhitespace);
    // A value of white space alone counts as unset, so the next variable gets its turn.
    if (value.empty()) continue;
    // Drops the encoding and modifier: "ru_RU.UTF-8" becomes "ru_RU", "ru@euro" becomes "ru".
    // Without the cut "ru.UTF-8" would give the piece "ru.utf".
    std::string_view cut = value.substr(0, value.find_first_of(".@"));
    std::string folded = lowercase(cut);
    if (cut.empty() || folded == "c" || folded == "posix") return AppLanguage::ru;
    // Returns even for a language that is neither: "de_DE" gives English, and later variables are
    // not read.
    return initFromPreferredCodes({std::string(cut)});
  }
  return AppLanguage::ru;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    // Splits at the first "=", so a value may itself contain "=".
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    result.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return result;
}

}  // namespace pelorin::app_language
