/*
 * Reads the embedded Russian-English table and serves it in three forms: the entries in file
 * order, a map of plain twins and a map of twins by context. parseEnglishTexts goes line by line
 * and keeps a bad line as a problem instead of stopping. The accessors build on one another on
 * first use: the maps draw on the entries, which draw on the parsed data. Entries are views into a
 * deque of strings, while the maps own copies.
 */
#include "core/text/english_text_table.h"

namespace pelorin {

namespace {

// The data file's bytes, embedded by the build.
constexpr std::string_view kEmbeddedTexts =
#include "core/text/english_texts_data.inc"
    ;

// "\n", "\t", "\r", "\\" and "\#" (a key that starts with "#") stand for
// themselves; any other escape is a problem.
bool unescapeTableField(std::string_view field, std::string& out) {
  out.clear();
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    // A backslash at the very end has nothing to escape. On failure `out` holds the part read so
    // far, so callers must not use it.
    if (++i == field.size()) return false;
    switch (field[i]) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '#':
        out.push_back('#');
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

EnglishTextData parseEnglishTexts(std::string_view text, std::deque<std::string>& storage) {
  EnglishTextData data;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a line feed; the rest then becomes empty and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so that problems carry the line number
    // an editor shows.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Without this check the carriage return would become part of the last field and end up in a
    // shown text.
    if (line.back() == '\r') {
      data.problems.push_back(where +
                              "ends in a carriage return (save the file with plain line feeds)");
      continue;
    }

    std::vector<std::string_view> fields;
    // Splits at real tabs before escapes are resolved, so a tab written as "\t" stays inside its
    // field. Empty fields are kept: a line that starts with a tab has an empty key, which is
    // reported below.
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) {
      data.problems.push_back(where +
                              "expected key, twin and an optional context separated by tabs");
      continue;
    }
    std::string key;
    std::string english;
    if (!unescapeTableField(fields[0], key) || !unescapeTableField(fields[1], english)) {
      data.problems.push_back(where + "unknown escape (only \\n, \\t, \\r, \\# and \\\\ exist)");
      continue;
    }
    if (key.empty() || english.empty()) {
      data.problems.push_back(where + "empty key or twin");
      continue;
    }
    // Each string moves to its final place before a view of it is taken: a short string may keep
    // its characters inside the object, so a view of the local one would dangle.
    storage.push_back(std::move(key));
    const std::string_view keyView = storage.back();
    storage.push_back(std::move(english));
    const std::string_view englishView = storage.back();
    // The context is stored as written, without resolving escapes. It is empty when there is no
    // third field, which marks the plain meaning.
    storage.emplace_back(fields.size() == 3 ? fields[2] : std::string_view{});
    data.entries.push_back({storage.back(), keyView, englishView});
  }
  return data;
}

const EnglishTextData& englishTextData() {
  static const EnglishTextData data = [] {
    // Static, because the entries point into it after this lambda returns.
    static std::deque<std::string> storage;  // lives as long as the table
    return parseEnglishTexts(kEmbeddedTexts, storage);
  }();
  return data;
}

std::span<const EnglishTextEntry> englishTextEntries() {
  return englishTextData().entries;
}

const std::unordered_map<std::string, std::string>& englishTextTable() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> plain;
    plain.reserve(englishTextEntries().size());
    for (const EnglishTextEntry& entry : englishTextEntries()) {
      // emplace keeps the first twin if a key occurs twice.
      if (entry.context.empty()) plain.emplace(entry.key, entry.english);
    }
    return plain;
  }();
  return table;
}

const std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>>&
englishContextTable() {
  // std::less<> lets a context be looked up by string_view without building a string.
  static const std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>>
      table = [] {
        std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>> contextual;
        for (const EnglishTextEntry& entry : englishTextEntries()) {
          if (!entry.context.empty())
            contextual[std::string(entry.key)].emplace(entry.context, entry.english);
        }
        return contextual;
      }();
  return table;
}

}  // namespace pelorin
