#pragma once

#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelorin {

// One text of the English text table. The key is the Russian pattern ("%@"
// for each value, "%%" for a percent sign); the English pattern uses the same
// values, plainly or numbered ("%2$@"). A key with a second meaning has one
// more entry under a context; the plain meaning has the empty context.
struct EnglishTextEntry {
  std::string_view context;
  std::string_view key;
  std::string_view english;
};

// The table as read from its data file, core/text/english_texts.tsv, which
// the build embeds in the library. Lines that do not read as an entry are
// kept as problems (line number and what is wrong) for the table's test.
struct EnglishTextData {
  std::vector<EnglishTextEntry> entries;
  std::vector<std::string> problems;
};

// Reads table text in the data file's form. The entries' views point into
// `storage` (a deque: adding never moves what it holds), which must
// outlive them.
EnglishTextData parseEnglishTexts(std::string_view text, std::deque<std::string>& storage);

// The embedded table, read once on first use.
const EnglishTextData& englishTextData();

// Every entry, in the order of the data file.
std::span<const EnglishTextEntry> englishTextEntries();

// The English twin of every Russian text the programs show, by key, in its
// plain meaning. Built once, on first use.
const std::unordered_map<std::string, std::string>& englishTextTable();

// The twins of the keys that have a second meaning: key -> context -> twin.
// Built once, on first use.
const std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>>&
englishContextTable();

}  // namespace pelorin
