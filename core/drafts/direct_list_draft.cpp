/*
 * Converts a direct list between its stored form and two editable texts. init merges values and
 * comments into text; directList and comments each parse the texts again and return one half, so
 * both are needed to keep everything. Comment keys have to equal the normalized values, or the
 * next init finds no comment for them.
 */
#include "core/drafts/direct_list_draft.h"

#include <vector>

#include "core/base/text_trimming.h"
#include "core/drafts/direct_entry_text.h"
#include "core/net/ipv4_network.h"
#include "core/validation/list_checks.h"

namespace pelorin {

namespace {

std::string formatted(const std::vector<std::string>& values,
                      const std::map<std::string, std::string>& comments) {
  std::vector<DirectEntry> entries;
  entries.reserve(values.size());
  for (const std::string& value : values) {
    auto comment = comments.find(value);
    entries.push_back(
        DirectEntry{value, comment == comments.end() ? std::string() : comment->second});
  }
  return DirectEntryText::format(entries);
}

std::vector<std::string> valuesOf(const std::string& text) {
  std::vector<std::string> values;
  for (DirectEntry& entry : DirectEntryText::parse(text)) values.push_back(std::move(entry.value));
  return values;
}

// The key under which an entry's comment is stored.
std::string commentKey(std::string_view value) {
  const std::string_view trimmed = trimText(value, Trim::blanks);
  if (auto network = IPv4Network::parse(trimmed)) return network->description();
  if (auto domain = ConfigurationValidator::validDomainName(trimmed)) return std::move(*domain);
  return std::string(trimmed);
}

}  // namespace

DirectListDraft DirectListDraft::init(const DirectList& list,
                                      const std::map<std::string, std::string>& comments) {
  return DirectListDraft{formatted(list.addresses, comments), formatted(list.domains, comments)};
}

DirectList DirectListDraft::directList() const {
  return DirectList{ConfigurationValidator::normalizedAddresses(valuesOf(addressesText)),
                    ConfigurationValidator::normalizedDomains(valuesOf(domainsText))};
}

std::map<std::string, std::string> DirectListDraft::comments() const {
  std::map<std::string, std::string> result;
  for (const std::string* text : {&addressesText, &domainsText}) {
    for (const DirectEntry& entry : DirectEntryText::parse(*text)) {
      // An entry without a comment is skipped, so it does not erase an earlier comment under the
      // same key.
      if (!entry.comment.empty()) result[commentKey(entry.value)] = entry.comment;
    }
  }
  return result;
}

}  // namespace pelorin
