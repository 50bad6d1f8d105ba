/*
 * Shows a Russian text in the current language, and turns finished texts of one language into the
 * other. Resolving asks language() first, where the calling thread's pin wins over the shared
 * process language, then looks up the English twin by the Russian pattern and lets format() put
 * the values in. Rewording has only the finished text to go by, so it fits that text to patterns
 * cut at their values, recovers the values and fills the other language's pattern. The tables made
 * here are built on first use and only read afterwards, so the lock guards the process language
 * alone.
 */
#include "core/text/l10n.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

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

// The language this thread's texts keep whatever the process language
// becomes meanwhile (none: they follow the process).
thread_local std::optional<AppLanguage> pinnedLanguage;

using PluralWords = std::map<PluralCategory, std::string>;

// English words by their Russian singular.
const std::unordered_map<std::string, PluralWords>& englishPluralWords() {
  // The key is the exact singular a caller passes to plural() as `one`, so a new word must be
  // spelled as it is at the call. Keep an `other` form for each word: it also serves a category
  // that has no form of its own.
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

// The pointer leads into the table, without a copy; null means the key has no plain twin. Keys are
// patterns, with "%@" and "%%" still in them, not finished texts.
const std::string* plainTwin(const std::string& key) {
  const auto& table = englishTextTable();
  auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

// Null both for a key without second meanings and for a key that lacks this context; resolveIn
// then falls back to the plain twin.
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

// A pattern cut at its values: fixed text, value, fixed text, ... The
// fixed pieces have "%%" as "%"; `values` holds each value's number in the
// order of the text (0-based).
struct CutPattern {
  std::vector<std::string> pieces;  // one more than values
  std::vector<std::size_t> values;
  std::size_t fixedLength = 0;
  // Only a view: the table entry it points into must live as long as the Direction that holds it,
  // which is until the process ends.
  std::string_view target;  // the same text in the other language
};

// Must read placeholders as format() does, or a text made by format() would not fit its own
// pattern. For example "%2$@ in %1$@: 100%%" gives the pieces "", " in " and ": 100%", the values
// 1 and 0, and a fixed length of 10.
CutPattern cut(std::string_view pattern) {
  CutPattern result;
  // The first piece exists before any value is met, so back() is valid and a pattern that starts
  // with a value gets an empty first piece.
  result.pieces.emplace_back();
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char following = pattern[i + 1];
      if (following == '%') {
        result.pieces.back().push_back('%');
        ++i;
        continue;
      }
      if (following == '@') {
        result.values.push_back(next++);
        result.pieces.emplace_back();
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      std::size_t number = 0;
      // Reading stops once the number reaches 1000, so a long run of digits cannot overflow it.
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && number < 1000) {
        number = number * 10 + static_cast<std::size_t>(pattern[j] - '0');
        ++j;
      }
      if (number >= 1 && j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == '@') {
        result.values.push_back(number - 1);
        result.pieces.emplace_back();
        // Leaves `i` on the "@"; the loop's own step then moves past the placeholder.
        i = j + 1;
        continue;
      }
    }
    // A "%" that starts no placeholder also ends up here and stays in the fixed text as it is.
    result.pieces.back().push_back(c);
  }
  for (const std::string& piece : result.pieces) result.fixedLength += piece.size();
  return result;
}

// The texts of one direction: the finished texts without values by their
// text, and the patterns with values, most fixed text first.
struct Direction {
  std::unordered_map<std::string, std::string> exact;
  std::vector<CutPattern> patterns;
};

Direction makeDirection(bool fromRussian) {
  Direction direction;
  for (const EnglishTextEntry& entry : englishTextEntries()) {
    const std::string_view source = fromRussian ? entry.key : entry.english;
    const std::string_view target = fromRussian ? entry.english : entry.key;
    // Several meanings share one Russian key, and a finished text does not tell which was meant.
    // From English they are kept, since "Connecting" and "Connection" both lead back to the same
    // key.
    if (fromRussian && !entry.context.empty()) continue;  // the plain meaning
    CutPattern pattern = cut(source);
    pattern.target = target;
    if (pattern.values.empty()) {
      // With no values there is a single piece, the source with "%%" already turned to "%", which
      // is how a finished text looks. When two entries have the same source, emplace keeps the
      // first.
      direction.exact.emplace(pattern.pieces.front(), format(target, {}));
    } else if (pattern.fixedLength >= 3) {
      // The length is in bytes. A pattern such as "%@: %@" has only 2 fixed bytes and would fit
      // nearly any text with a colon, so it is left out.
      direction.patterns.push_back(std::move(pattern));
    }
  }
  // rewordIn takes the first pattern that fits, so the more specific ones must come first.
  // Patterns of equal length stay in table order, which keeps the result predictable.
  std::stable_sort(
      direction.patterns.begin(), direction.patterns.end(),
      [](const CutPattern& a, const CutPattern& b) { return a.fixedLength > b.fixedLength; });
  return direction;
}

const Direction& direction(bool fromRussian) {
  // The first call builds both directions, whichever it asks for; initialisation of a local static
  // is safe when several threads arrive at once.
  static const Direction* russian = new Direction(makeDirection(true));
  static const Direction* english = new Direction(makeDirection(false));
  return fromRussian ? *russian : *english;
}

// Fits `text` to the pieces from `piece` on, the values found so far in
// `found`; the first fit, each value as short as it can be.
bool fit(std::string_view text, const CutPattern& pattern, std::size_t piece,
         std::vector<std::string>& found) {
  // For "%@ and %@" and the text "x and y", the first piece is empty, the value grows to "x"
  // before " and " fits, and the last, empty piece makes the second value grow to "y". When
  // nothing fits, `found` is left as it was on entry.
  const std::string& fixed = pattern.pieces[piece];
  if (!text.starts_with(fixed)) return false;
  text.remove_prefix(fixed.size());
  // The last piece has to use up the text; leftover text sends the caller back to try a longer
  // value.
  if (piece + 1 == pattern.pieces.size()) return text.empty();
  for (std::size_t end = 0; end <= text.size(); ++end) {
    found.emplace_back(text.substr(0, end));
    if (fit(text.substr(end), pattern, piece + 1, found)) return true;
    found.pop_back();
  }
  return false;
}

std::string rewordIn(std::string_view text, bool fromRussian, int depth) {
  const Direction& table = direction(fromRussian);
  if (auto found = table.exact.find(std::string(text)); found != table.exact.end())
    return found->second;
  // Patterns are tried for the text and two levels of values inside it; deeper values are only
  // looked up as exact texts, which is why that lookup comes first.
  if (depth > 2) return std::string(text);
  for (const CutPattern& pattern : table.patterns) {
    std::vector<std::string> found;
    if (!fit(text, pattern, 0, found)) continue;
    std::size_t count = 0;
    // Slots are sized by the highest value number, not by how many were found: a pattern with
    // "%3$@" alone needs three, the first two left empty.
    for (std::size_t number : pattern.values) count = std::max(count, number + 1);
    std::vector<std::string> values(count);
    for (std::size_t i = 0; i < found.size(); ++i)
      values[pattern.values[i]] = rewordIn(found[i], fromRussian, depth + 1);
    // The slots follow value numbers, not places in the text, so the target may use the values in
    // another order.
    return format(pattern.target, values);
  }
  return std::string(text);
}

}  // namespace

std::string reword(std::string_view text, AppLanguage from, AppLanguage to) {
  if (from == to || text.empty()) return std::string(text);
  return rewordIn(text, from == AppLanguage::ru, 0);
}

AppLanguage language() {
  if (pinnedLanguage) return *pinnedLanguage;
  // A pinned thread returns before this and never takes the lock.
  std::lock_guard guard(state().lock);
  return state().language;
}

void setLanguage(AppLanguage value) {
  std::lock_guard guard(state().lock);
  state().language = value;
}

std::optional<AppLanguage> pinThreadLanguage(std::optional<AppLanguage> value) {
  // The caller needs the old pin to put it back, which lets pins nest. The pin belongs to one
  // thread, so no lock is needed.
  return std::exchange(pinnedLanguage, value);
}

bool applyPreferredCode(std::string_view code) {
  const std::string_view trimmed = trimText(code, Trim::asciiWhitespace);
  if (trimmed.empty()) return false;
  const AppLanguage wanted = app_language::initFromPreferredCodes({std::string(trimmed)});
  // Comparing and setting under one lock makes the answer true only for the call that really
  // changed the language. The process language is compared here, not the thread's pin.
  std::lock_guard guard(state().lock);
  if (state().language == wanted) return false;
  state().language = wanted;
  return true;
}

std::string resolve(const LocalizedText& text) {
  return resolveIn({}, text);
}

std::string resolveIn(std::string_view context, const LocalizedText& text) {
  // The language is read once per text, so a switch during the call cannot mix two languages
  // within one pattern. Values that were worded earlier are not covered; the pin is for those.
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
  // Counts "%@" only: numbered values do not move it, so "%2$@ %@" with a and b gives "b a".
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
      // Advances even when the value is missing, so later placeholders keep their own positions.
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
        // Only the "%" is written; the digits after it follow as ordinary characters in the next
        // rounds.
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
  // Table keys have a literal "%" written as "%%", so the text is escaped before the lookup: "%.1f
  // мс" is found as "%%.1f мс".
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
  // Russian rules apply here even when the current language is English, because the word left to
  // show is a Russian one. For 5 "секунда" that picks "секунд".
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
