/*
 * Changes a DirectSettings passed in by the caller, with no state of its own. Catalogue sets are
 * switched through a plain list of ids, while the user's own sets are records looked up by UUID.
 * Saving builds and checks a separate record before it touches the settings, so a refusal at any
 * entry needs nothing undone.
 */
#include "core/site/own_direct_sets.h"

#include <algorithm>
#include <set>

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"
#include "core/validation/direct_entry_check.h"

namespace pelorin::OwnDirectSets {

void setCatalogSetEnabled(DirectSettings& direct, const std::string& id, bool on) {
  std::erase(direct.enabledCatalogSets, id);
  if (on) direct.enabledCatalogSets.push_back(id);
}

std::optional<std::string> saveOwnSet(DirectSettings& direct, const OwnDirectSet& set) {
  const std::string name(trimText(set.name, Trim::spacesAndTabs));
  if (name.empty()) return tr("Укажите название набора");
  // The id goes along so that a set saved again under its own name does not clash with itself.
  if (direct.hasOwnSet(name, set.id)) return tr("Набор с таким названием уже есть");
  OwnDirectSet stored{set.id, name, set.enabled, {}};
  std::set<std::string> seen;
  for (const DirectEntry& entry : set.entries) {
    const DirectEntryCheck::Outcome outcome = DirectEntryCheck::check(entry.value);
    if (const DirectEntryProblem* problem = outcome.problem()) return problem->message;
    const std::string& value = outcome.accepted()->text;
    // Repeats are judged by the checked text, so "Corp.Example.COM" and "corp.example.com" count
    // as one entry, and the later one's comment goes with it.
    if (!seen.insert(value).second) continue;
    stored.entries.push_back({value, std::string(trimText(entry.comment, Trim::asciiWhitespace))});
  }
  auto existing = std::find_if(direct.ownSets.begin(), direct.ownSets.end(),
                               [&](const OwnDirectSet& own) { return own.id == set.id; });
  // Assigning over the found record keeps the set's position in the list.
  if (existing != direct.ownSets.end())
    *existing = std::move(stored);
  else
    direct.ownSets.push_back(std::move(stored));
  return std::nullopt;
}

void deleteOwnSet(DirectSettings& direct, const UUID& id) {
  std::erase_if(direct.ownSets, [&](const OwnDirectSet& own) { return own.id == id; });
}

void setOwnSetEnabled(DirectSettings& direct, const UUID& id, bool on) {
  auto found = std::find_if(direct.ownSets.begin(), direct.ownSets.end(),
                            [&](const OwnDirectSet& own) { return own.id == id; });
  if (found != direct.ownSets.end()) found->enabled = on;
}

}  // namespace pelorin::OwnDirectSets
