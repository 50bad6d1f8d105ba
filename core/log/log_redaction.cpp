/*
 * Replaces listed texts in a line by a marker, one entry after another over one working copy, so
 * the list's order decides which of two overlapping entries wins.
 */
#include "core/log/log_redaction.h"

#include <algorithm>

#include "core/base/utf8.h"
#include "core/text/l10n.h"

namespace pelorin::LogRedaction {

std::vector<std::string> prepare(std::vector<std::string> texts) {
  std::erase_if(texts,
                [](const std::string& text) { return codePointCount(text) < kMinimumLength; });
  // Longest first, so "db.example" is replaced whole before "example" could break it up and leave
  // "db." readable.
  std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return codePointCount(a) > codePointCount(b);
  });
  return texts;
}

std::string apply(std::string_view text, const std::vector<std::string>& redactions) {
  std::string result(text);
  if (redactions.empty()) return result;
  const std::string marker = tr("[скрыто]");
  for (const std::string& entry : redactions) {
    if (entry.empty()) continue;
    std::size_t position = result.find(entry);
    while (position != std::string::npos) {
      result.replace(position, entry.size(), marker);
      // Goes on behind the marker, so an entry that occurs in the marker itself cannot loop
      // forever.
      position = result.find(entry, position + marker.size());
    }
  }
  return result;
}

}  // namespace pelorin::LogRedaction
