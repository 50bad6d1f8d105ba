#include "core/text/english_text_table.h"

namespace pelorin {

namespace {

constexpr EnglishTextEntry kEntries[] = {
#include "core/text/english_text_entries.inc"
};

}  // namespace

std::span<const EnglishTextEntry> englishTextEntries() { return kEntries; }

const std::unordered_map<std::string, std::string>& englishTextTable() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> plain;
    plain.reserve(std::size(kEntries));
    for (const EnglishTextEntry& entry : kEntries) {
      if (entry.context.empty()) plain.emplace(entry.key, entry.english);
    }
    return plain;
  }();
  return table;
}

const std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>>& englishContextTable() {
  static const std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>> table = [] {
    std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>> contextual;
    for (const EnglishTextEntry& entry : kEntries) {
      if (!entry.context.empty()) contextual[std::string(entry.key)].emplace(entry.context, entry.english);
    }
    return contextual;
  }();
  return table;
}

}  // namespace pelorin
