/*
 * Converts direct-list entries to lines of text and back, without checking or normalizing the
 * values.
 */
#include "core/drafts/direct_entry_text.h"

#include "core/base/text_trimming.h"
#include "core/validation/form_text.h"

namespace pelorin::DirectEntryText {

std::vector<DirectEntry> parse(std::string_view text) {
  std::vector<DirectEntry> entries;
  for (std::string_view line : splitLines(text)) {
    const std::size_t hash = line.find('#');
    const std::string comment = hash == std::string_view::npos
                                    ? std::string()
                                    : std::string(trimText(line.substr(hash + 1), Trim::blanks));
    // Without a "#", hash is npos and substr takes the whole line. Each item gets its own copy of
    // the comment, so format later writes a shared comment once per entry.
    for (std::string& value : listItems(line.substr(0, hash))) {
      entries.push_back(DirectEntry{std::move(value), comment});
    }
  }
  return entries;
}

std::string format(const std::vector<DirectEntry>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += '\n';
    text += entries[i].value;
    if (!entries[i].comment.empty()) text += "  # " + entries[i].comment;
  }
  return text;
}

}  // namespace pelorin::DirectEntryText
