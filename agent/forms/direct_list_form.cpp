/*
 * Converts between the two texts of the form and the default own set, folding in what is left in
 * the legacy flat list. Reading gathers the set's entries first and the legacy ones after them;
 * saving checks both texts, then rewrites a copy of the configuration, so a refused save leaves
 * the caller's untouched. Two helpers serve additions from outside the form: one turns routes into
 * checked texts and notes, the other appends texts as they are, without checking them.
 */
#include "agent/forms/direct_list_form.h"

#include <algorithm>

#include "core/drafts/direct_entry_text.h"
#include "core/site/own_direct_sets.h"
#include "core/text/l10n.h"
#include "core/validation/direct_entry_check.h"

namespace pelorin::DirectListForm {

namespace {

// The pointer leads into the ownSets vector and is valid only until that vector grows or shrinks.
OwnDirectSet* defaultOwnSet(DirectSettings& direct) {
  auto found = std::find_if(direct.ownSets.begin(), direct.ownSets.end(), [](const auto& set) {
    return set.id == DirectSettings::defaultOwnSetID;
  });
  return found == direct.ownSets.end() ? nullptr : &*found;
}

// The default own set, added at the end (enabled, under a free name) when
// it is missing.
OwnDirectSet& ensureDefaultOwnSet(DirectSettings& direct) {
  if (OwnDirectSet* set = defaultOwnSet(direct)) return *set;
  direct.ownSets.push_back(
      OwnDirectSet{DirectSettings::defaultOwnSetID, freeDefaultSetName(direct), true, {}});
  return direct.ownSets.back();
}

// An entry the check refuses is not a domain either, so the draft shows it among the networks
// instead of dropping it.
bool isDomainEntry(const std::string& value) {
  const DirectEntryCheck::Outcome outcome = DirectEntryCheck::check(value);
  const auto* accepted = outcome.accepted();
  return accepted != nullptr && accepted->kind == DirectEntryCheck::Kind::domain;
}

// Compares the exact text, so two spellings of the same network count as different entries.
bool holds(const std::vector<DirectEntry>& entries, const std::string& value) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const DirectEntry& entry) { return entry.value == value; });
}

// A value already present is skipped together with its legacy comment, so the comment on the set's
// own entry wins.
void addLegacy(std::vector<DirectEntry>& entries, const std::vector<std::string>& values,
               const std::map<std::string, std::string>& comments) {
  for (const std::string& value : values) {
    if (holds(entries, value)) continue;
    const auto comment = comments.find(value);
    entries.push_back({value, comment == comments.end() ? std::string() : comment->second});
  }
}

// The index is the entry's position among the parsed entries of one text, and the field function
// turns it into the form field that shows the message.
void checkEntries(const std::vector<DirectEntry>& entries, FormField (*field)(std::size_t),
                  std::vector<ValidationIssue>& issues) {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const DirectEntryCheck::Outcome outcome = DirectEntryCheck::check(entries[index].value);
    if (const auto* problem = outcome.problem()) {
      issues.push_back({field(index), problem->message});
    }
  }
}

}  // namespace

DirectListDraft draft(const PelorinConfiguration& configuration) {
  std::vector<DirectEntry> networks;
  std::vector<DirectEntry> domains;
  for (const OwnDirectSet& set : configuration.direct.ownSets) {
    if (set.id != DirectSettings::defaultOwnSetID) continue;
    for (const DirectEntry& entry : set.entries) {
      (isDomainEntry(entry.value) ? domains : networks).push_back(entry);
    }
    break;
  }
  // Added after the set's entries, because the first holder of a value keeps its place and
  // comment.
  addLegacy(networks, configuration.directList.addresses, configuration.direct.comments);
  addLegacy(domains, configuration.directList.domains, configuration.direct.comments);
  return DirectListDraft{DirectEntryText::format(networks), DirectEntryText::format(domains)};
}

std::vector<ValidationIssue> issues(const DirectListDraft& draft) {
  std::vector<ValidationIssue> found;
  checkEntries(DirectEntryText::parse(draft.addressesText), &FormField::address, found);
  checkEntries(DirectEntryText::parse(draft.domainsText), &FormField::domain, found);
  return found;
}

std::variant<PelorinConfiguration, std::vector<ValidationIssue>> saved(
    const DirectListDraft& draft, const PelorinConfiguration& configuration) {
  std::vector<ValidationIssue> found = issues(draft);
  if (!found.empty()) return found;
  PelorinConfiguration next = configuration;
  // A copy, not a reference: next keeps the old entries until saveOwnSet accepts the new ones.
  OwnDirectSet set = ensureDefaultOwnSet(next.direct);
  // Networks go first and domains after them, so a set that mixed the two is regrouped by its
  // first save from the form.
  set.entries = DirectEntryText::parse(draft.addressesText);
  for (DirectEntry& entry : DirectEntryText::parse(draft.domainsText)) {
    set.entries.push_back(std::move(entry));
  }
  // The legacy entries were shown in the form and now live in the set.
  next.directList = DirectList{};
  next.direct.comments.clear();
  // The set as a whole can still be refused here. That problem belongs to no single entry, so it
  // is shown on the addresses field.
  if (auto problem = OwnDirectSets::saveOwnSet(next.direct, set)) {
    return std::vector<ValidationIssue>{{FormField::Kind::addresses, *problem}};
  }
  return next;
}

void appendAdditions(PelorinConfiguration& configuration,
                     const std::vector<std::string>& additions) {
  // Returning early keeps an empty list from creating an empty default set.
  if (additions.empty()) return;
  OwnDirectSet& set = ensureDefaultOwnSet(configuration.direct);
  for (const std::string& addition : additions) {
    // The set grows during the loop, so a text repeated within the additions is also added once.
    if (!holds(set.entries, addition)) set.entries.push_back({addition, {}});
  }
}

CheckedRoutes checkRoutes(const std::vector<std::string>& routes) {
  CheckedRoutes checked;
  for (const std::string& route : routes) {
    const DirectEntryCheck::Outcome outcome = DirectEntryCheck::check(route);
    if (const auto* accepted = outcome.accepted()) {
      // Duplicates are found by the checked text, so routes written differently that check to the
      // same text give one entry. Refused routes are not compared, and a repeated one gives a note
      // each time.
      if (std::find(checked.accepted.begin(), checked.accepted.end(), accepted->text) ==
          checked.accepted.end()) {
        checked.accepted.push_back(accepted->text);
      }
    } else {
      checked.notes.push_back(
          tr("Сеть %@ не добавлена в «Мои записи»: %@", route, outcome.problem()->message));
    }
  }
  return checked;
}

}  // namespace pelorin::DirectListForm
