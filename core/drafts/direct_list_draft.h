#pragma once

#include <map>
#include <string>

#include "core/base/hasher.h"
#include "core/config/direct_list.h"

namespace pelorin {

// The form of the shared direct-to-internet list: its addresses and domains
// as texts of entries with comments (see DirectEntryText).
struct DirectListDraft {
  std::string addressesText;
  std::string domainsText;

  // The form of a stored list; each entry gets the comment stored for
  // exactly its text.
  static DirectListDraft init(const DirectList& list,
                              const std::map<std::string, std::string>& comments);

  // The list the texts describe, in its stored form.
  DirectList directList() const;
  // The comments to store, keyed by the entry's stored form (a network in
  // canonical form, a valid domain lower-cased, anything else trimmed); a
  // later entry with the same key wins.
  std::map<std::string, std::string> comments() const;

  void hashInto(Hasher& hasher) const { hasher.add(addressesText).add(domainsText); }
  friend bool operator==(const DirectListDraft&, const DirectListDraft&) = default;
};

}  // namespace pelorin
