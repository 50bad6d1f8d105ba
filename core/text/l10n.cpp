#include "core/text/l10n.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "core/base/text_trimming.h"
#include "core/text/english_text_table.h"
#include "core/text/plural_rules.h"

namespace pelorin::L10n {

namespace {

struct State {
  std::mutex lock;
  AppLanguage language = AppLanguage::ru;
};

State& state() {
  static State* instance = new State();  // never destroyed: usable during exit
  return *instance;
}

using PluralWords = std::map<PluralCategory, std::string>;

// English words by their Russian singular.
const std::unordered_map<std::string, PluralWords>& englishPluralWords() {
  static const std::unordered_map<std::string, PluralWords> table = {
      {"подключение",
       {{PluralCategory::one, "connection"}, {PluralCategory::other, "connections"}}},
      {"выход", {{PluralCategory::one, "exit"}, {PluralCategory::other, "exits"}}},
      {"запись", {{PluralCategory::one, "entry"}, {PluralCategory::other, "entries"}}},
      {"попытка", {{PluralCategory::one, "attempt"}, {PluralCategory::other, "attempts"}}},
      {"домен", {{PluralCategory::one, "domain"}, {PluralCategory::other, "domains"}}},
      {"строка", {{PluralCategory::one, "line"}, {PluralCategory::other, "lines"}}},
      {"день", {{PluralCategory::one, "day"}, {PluralCategory::other, "days"}}},
  };
  return table;
}

const std::string* plainTwin(const std::string& key) {
  const auto& table = englishTextTable();
  auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

const std::string* contextTwin(std::string_view context, const std::string& key) {
  const auto& table = englishContextTable();
  auto meanings = table.find(key);
  if (meanings == table.end()) return nullptr;
  auto found = meanings->second.find(context);
  return found == meanings->second.end() ? nullptr : &found->second;
}

// A twin as a finished text: "%%" becomes "%".
std::string withoutValues(const std::string& twin) {
  return twin.find('%') == std::string::npos ? twin : format(twin, {});
}

}  // namespace

AppLanguage language() {
  std::lock_guard guard(state().lock);
  return state().language;
}

void setLanguage(AppLanguage value) {
  std::lock_guard guard(state().lock);
  state().language = value;
}

bool applyPreferredCode(std::string_view code) {
  const std::string_view trimmed = trimText(code, Trim::asciiWhitespace);
  if (trimmed.empty()) return false;
  const AppLanguage wanted = app_language::initFromPreferredCodes({std::string(trimmed)});
  std::lock_guard guard(state().lock);
  if (state().language == wanted) return false;
  state().language = wanted;
  return true;
}

std::string resolve(const LocalizedText& text) {
  return resolveIn({}, text);
}

std::string resolveIn(std::string_view context, const LocalizedText& text) {
  if (language() == AppLanguage::ru) return text.rendered;
  const std::string* twin = context.empty() ? nullptr : contextTwin(context, text.key);
  if (twin == nullptr) twin = plainTwin(text.key);
  if (twin == nullptr) return text.rendered;
  return format(*twin, text.arguments);
}

std::string format(std::string_view pattern, const std::vector<std::string>& arguments) {
  if (pattern.find('%') == std::string_view::npos) return std::string(pattern);
  std::string result;
  result.reserve(pattern.size() + 16 * arguments.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      result.push_back(c);
      continue;
    }
    const char following = pattern[i + 1];
    if (following == '%') {
      result.push_back('%');
      ++i;
    } else if (following == '@') {
      if (next < arguments.size()) result += arguments[next];
      ++next;
      ++i;
    } else if (following >= '1' && following <= '9') {
      // A numbered value "%N$@"; anything else after "%N" is literal text.
      std::size_t j = i + 1;
      std::size_t number = 0;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && number < 1000) {
        number = number * 10 + static_cast<std::size_t>(pattern[j] - '0');
        ++j;
      }
      if (j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == '@') {
        if (number >= 1 && number <= arguments.size()) result += arguments[number - 1];
        i = j + 1;
      } else {
        result.push_back(c);
      }
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::set<std::string> variants(std::string_view text) {
  std::set<std::string> result{std::string(text)};
  const std::string key = LocalizedText::literal(text).key;
  if (const std::string* twin = plainTwin(key)) result.insert(withoutValues(*twin));
  const auto& contextual = englishContextTable();
  if (auto meanings = contextual.find(key); meanings != contextual.end()) {
    for (const auto& [context, twin] : meanings->second) result.insert(withoutValues(twin));
  }
  return result;
}

std::string plural(std::int64_t count, std::string_view one, std::string_view few,
                   std::string_view many) {
  const AppLanguage current = language();
  if (current != AppLanguage::ru) {
    const auto& table = englishPluralWords();
    if (auto found = table.find(std::string(one)); found != table.end() && !found->second.empty()) {
      const PluralWords& words = found->second;
      if (auto word = words.find(PluralRules::category(count, current)); word != words.end()) {
        return word->second;
      }
      if (auto other = words.find(PluralCategory::other); other != words.end())
        return other->second;
    }
  }
  switch (PluralRules::category(count, AppLanguage::ru)) {
    case PluralCategory::one:
      return std::string(one);
    case PluralCategory::few:
      return std::string(few);
    default:
      return std::string(many);
  }
}

}  // namespace pelorin::L10n
