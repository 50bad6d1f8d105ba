/*
 * Looks up, edits and compares the connections of one configuration, moves its flat direct list
 * into an own set, and converts the whole to and from JSON. Internal profiles and exits sit in two
 * lists, and nothing here stops an id from standing twice in one or once in both. Lookups settle
 * that by taking the first match and asking the internal list before the exits. The move of the
 * direct list can run in place or on a copy, and either way the caller learns when there was
 * nothing to move.
 */
#include "core/config/pelorin_configuration.h"

#include <algorithm>

#include "core/base/text_trimming.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The first record with this id in a list (const or not), or null.
template <typename Records>
auto firstWithID(Records& records, const UUID& id) -> decltype(records.data()) {
  // The return type follows the list: a const list gives a pointer to const, a mutable one a
  // pointer that can be written through. The pointer goes stale once the vector reallocates or the
  // record is moved or erased.
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const auto& record) { return record.id == id; });
  return found == records.end() ? nullptr : &*found;
}

// True when the record stands on one side only or its contents differ; missing on both sides
// counts as no difference.
template <typename Record>
bool differs(const Record* a, const Record* b) {
  if (a == nullptr || b == nullptr) return a != b;
  return !(*a == *b);
}

}  // namespace

std::string freeDefaultSetName(const DirectSettings& direct) {
  std::string base = tr("Мои записи");
  if (!direct.hasOwnSet(base)) return base;
  // Numbers are tried from 1 upward, so a gap is filled first: with the plain name and "(2)"
  // taken, "(1)" is returned. The list of sets is finite, so a free number is found.
  for (int number = 1;; ++number) {
    std::string candidate = base + " (" + std::to_string(number) + ")";
    if (!direct.hasOwnSet(candidate)) return candidate;
  }
}

const InternalProfile* PelorinConfiguration::profile(const UUID& id) const {
  return firstWithID(profiles, id);
}
const ExitProfile* PelorinConfiguration::exit(const UUID& id) const {
  return firstWithID(exits, id);
}
InternalProfile* PelorinConfiguration::profile(const UUID& id) {
  return firstWithID(profiles, id);
}
ExitProfile* PelorinConfiguration::exit(const UUID& id) {
  return firstWithID(exits, id);
}

namespace {

// Only the first match is overwritten and it keeps its place; later records with the same id stay
// as they were.
template <typename Profile>
void upsert(std::vector<Profile>& list, const Profile& profile) {
  if (Profile* found = firstWithID(list, profile.id)) {
    *found = profile;
  } else {
    list.push_back(profile);
  }
}

}  // namespace

void PelorinConfiguration::upsertInternalProfile(const InternalProfile& internal) {
  upsert(profiles, internal);
}
void PelorinConfiguration::upsertExitProfile(const ExitProfile& exitProfile) {
  upsert(exits, exitProfile);
}

void PelorinConfiguration::removeProfile(const UUID& id) {
  std::erase_if(profiles, [&](const InternalProfile& item) { return item.id == id; });
  std::erase_if(exits, [&](const ExitProfile& item) { return item.id == id; });
}

std::optional<std::string> PelorinConfiguration::displayName(const UUID& id) const {
  // An internal profile yields a title in every branch, so an exit with the same id is reached
  // only when no internal profile has it.
  if (const InternalProfile* internal = profile(id)) {
    std::string trimmed = std::string(trimText(internal->name, Trim::whitespace));
    if (!trimmed.empty()) return trimmed;
    if (!internal->host.empty()) return internal->host;
    return tr("Без названия");
  }
  if (const ExitProfile* found = exit(id)) return found->displayName();
  return std::nullopt;
}

std::optional<ProfileKind> PelorinConfiguration::kindOf(const UUID& id) const {
  if (profile(id)) return ProfileKind::internal;
  if (exit(id)) return ProfileKind::exit;
  return std::nullopt;
}

std::optional<ProfileKind> PelorinConfiguration::changedKind(const PelorinConfiguration& a,
                                                             const PelorinConfiguration& b,
                                                             const UUID& id) {
  // When both kinds changed under one id, only the internal one is reported.
  if (differs(a.profile(id), b.profile(id))) return ProfileKind::internal;
  if (differs(a.exit(id), b.exit(id))) return ProfileKind::exit;
  return std::nullopt;
}

bool PelorinConfiguration::moveDirectListToOwnSet() {
  if (directList.empty()) return false;
  std::vector<DirectEntry> items;
  // Addresses go before domains, and each value picks up its comment here, before the comments are
  // cleared below.
  for (const auto* list : {&directList.addresses, &directList.domains}) {
    for (const std::string& value : *list) {
      auto comment = direct.comments.find(value);
      items.push_back(
          DirectEntry{value, comment == direct.comments.end() ? std::string() : comment->second});
    }
  }
  auto existing = std::find_if(
      direct.ownSets.begin(), direct.ownSets.end(),
      [](const OwnDirectSet& set) { return set.id == DirectSettings::defaultOwnSetID; });
  if (existing != direct.ownSets.end()) {
    for (DirectEntry& item : items) {
      // Checked against the growing set, so a value listed twice in the flat list is added once.
      // An entry already held keeps its own comment, and the one from the flat list is dropped.
      bool held = std::any_of(existing->entries.begin(), existing->entries.end(),
                              [&](const DirectEntry& entry) { return entry.value == item.value; });
      if (!held) existing->entries.push_back(std::move(item));
    }
  } else {
    direct.ownSets.push_back(OwnDirectSet{DirectSettings::defaultOwnSetID,
                                          freeDefaultSetName(direct), true, std::move(items)});
  }
  // With the flat list emptied, a second call returns false at the top and changes nothing.
  directList = DirectList{};
  direct.comments.clear();
  return true;
}

std::optional<PelorinConfiguration> migrateDirectList(const PelorinConfiguration& configuration) {
  // The move runs on a copy, so the configuration passed in keeps its flat list.
  PelorinConfiguration result = configuration;
  if (!result.moveDirectListToOwnSet()) return std::nullopt;
  return result;
}

JSONValue PelorinConfiguration::toJSON(JSONDates dates) const {
  JSONValue object{{"profiles", encodeJSON(profiles, dates)}, {"exits", encodeJSON(exits, dates)},
                   {"directList", directList.toJSON(dates)},  {"watchdog", watchdog.toJSON(dates)},
                   {"tearDownOnQuit", tearDownOnQuit},        {"iCloud", iCloud.toJSON(dates)}};
  if (!direct.empty()) object["direct"] = direct.toJSON(dates);
  return object;
}

PelorinConfiguration PelorinConfiguration::fromJSON(const JSONReader& reader) {
  PelorinConfiguration configuration;
  configuration.profiles = reader.get<std::vector<InternalProfile>>("profiles", {});
  configuration.exits = reader.get<std::vector<ExitProfile>>("exits", {});
  configuration.directList = reader.get<DirectList>("directList", {});
  configuration.direct = reader.get<DirectSettings>("direct", {});
  configuration.watchdog = reader.get<WatchdogSettings>("watchdog", {});
  configuration.tearDownOnQuit = reader.get<bool>("tearDownOnQuit", false);
  configuration.iCloud = reader.get<ICloudSyncBook>("iCloud", {});
  return configuration;
}

}  // namespace pelorin
