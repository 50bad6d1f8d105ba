/*
 * Reads and writes the direct settings with their nested records, and tells which own-set names
 * are taken and which catalogue sets are in use. Conversion descends from DirectSettings through
 * own sets and the cached catalogue down to single entries. The top record accepts absent members,
 * while the nested ones require theirs, except for an entry's comment and the catalogue's etag.
 */
#include "core/config/direct_settings.h"

#include <algorithm>

#include "core/config/config_text.h"
#include "core/json/json_writer.h"

namespace pelorin {

// The parse result is dereferenced unchecked, so this text must stay a valid UUID. It is set
// during static initialisation, so static objects in other source files must not depend on it.
const UUID DirectSettings::defaultOwnSetID = *UUID::parse("6D6F6972-2D7A-4170-8973-6B6900000001");

JSONValue DirectEntry::toJSON(JSONDates) const {
  return JSONValue{{"value", value}, {"comment", comment}};
}

DirectEntry DirectEntry::fromJSON(const JSONReader& reader) {
  return DirectEntry{reader.require<std::string>("value"), reader.get<std::string>("comment", "")};
}

JSONValue OwnDirectSet::toJSON(JSONDates dates) const {
  return JSONValue{{"id", encodeJSON(id, dates)},
                   {"name", name},
                   {"enabled", enabled},
                   {"entries", encodeJSON(entries, dates)}};
}

OwnDirectSet OwnDirectSet::fromJSON(const JSONReader& reader) {
  // Values fill the fields by position, so a change in the order of the struct's fields must be
  // repeated here.
  return OwnDirectSet{reader.require<UUID>("id"), reader.require<std::string>("name"),
                      reader.require<bool>("enabled"),
                      reader.require<std::vector<DirectEntry>>("entries")};
}

const std::string& CatalogSet::localizedName(bool englishWanted) const {
  // An empty English name falls back to the main one. The reference points into this set and must
  // not outlive it.
  return englishWanted && !nameEn.empty() ? nameEn : name;
}

const std::string& CatalogSet::localizedDescription(bool englishWanted) const {
  return englishWanted && !descriptionEn.empty() ? descriptionEn : description;
}

JSONValue CatalogSet::toJSON(JSONDates dates) const {
  return JSONValue{{"id", id},
                   {"revision", revision},
                   {"updatedAt", encodeJSONTime(updatedAt, dates)},
                   {"name", name},
                   {"nameEn", nameEn},
                   {"description", description},
                   {"descriptionEn", descriptionEn},
                   {"entries", encodeJSON(entries, dates)}};
}

CatalogSet CatalogSet::fromJSON(const JSONReader& reader) {
  // The English texts are required as well: an absent nameEn fails the read, while an empty one is
  // accepted and later falls back to name.
  CatalogSet set;
  set.id = reader.require<std::string>("id");
  set.revision = reader.require<std::int64_t>("revision");
  set.updatedAt = reader.require<TimePoint>("updatedAt");
  set.name = reader.require<std::string>("name");
  set.nameEn = reader.require<std::string>("nameEn");
  set.description = reader.require<std::string>("description");
  set.descriptionEn = reader.require<std::string>("descriptionEn");
  set.entries = reader.require<std::vector<DirectEntry>>("entries");
  return set;
}

JSONValue CachedCatalog::toJSON(JSONDates dates) const {
  JSONValue object{{"country", country},
                   {"fetchedAt", encodeJSONTime(fetchedAt, dates)},
                   {"sets", encodeJSON(sets, dates)}};
  // No etag means no member, which matches the optional read in fromJSON.
  setIfPresent(object, "etag", etag, dates);
  return object;
}

CachedCatalog CachedCatalog::fromJSON(const JSONReader& reader) {
  return CachedCatalog{reader.require<std::string>("country"), reader.optional<std::string>("etag"),
                       reader.require<TimePoint>("fetchedAt"),
                       reader.require<std::vector<CatalogSet>>("sets")};
}

bool DirectSettings::hasOwnSet(std::string_view name, std::optional<UUID> skipping) const {
  return std::any_of(ownSets.begin(), ownSets.end(), [&](const OwnDirectSet& set) {
    // Passing a set's own id as skipping lets it keep its name during a rename; with nullopt every
    // own set is compared. "Work" and " work " count as the same name.
    return set.id != skipping && sameName(set.name, name);
  });
}

std::vector<CatalogSet> DirectSettings::enabledSetsOfCatalog() const {
  std::vector<CatalogSet> result;
  if (!catalog) return result;
  // The result follows the catalogue's order, not that of enabledCatalogSets, and an enabled id
  // that the catalogue lacks adds nothing.
  for (const CatalogSet& set : catalog->sets) {
    bool enabled = std::find(enabledCatalogSets.begin(), enabledCatalogSets.end(), set.id) !=
                   enabledCatalogSets.end();
    // If two catalogue sets share an id, only the first is used and the entries of the second are
    // ignored.
    bool taken = std::any_of(result.begin(), result.end(),
                             [&](const CatalogSet& kept) { return kept.id == set.id; });
    // The set is copied, so the result stays valid when the catalogue is later replaced.
    if (enabled && !taken) result.push_back(set);
  }
  return result;
}

JSONValue DirectSettings::toJSON(JSONDates dates) const {
  JSONValue object{{"comments", encodeJSON(comments, dates)},
                   {"ownSets", encodeJSON(ownSets, dates)},
                   {"enabledCatalogSets", encodeJSON(enabledCatalogSets, dates)}};
  setIfPresent(object, "catalog", catalog, dates);
  return object;
}

DirectSettings DirectSettings::fromJSON(const JSONReader& reader) {
  DirectSettings settings;
  // Comments are an object keyed by text rather than a list; without the member the map stays
  // empty.
  if (auto comments = reader.member("comments"))
    settings.comments = comments->mapByText<std::string>();
  settings.ownSets = reader.get<std::vector<OwnDirectSet>>("ownSets", {});
  settings.enabledCatalogSets = reader.get<std::vector<std::string>>("enabledCatalogSets", {});
  settings.catalog = reader.optional<CachedCatalog>("catalog");
  return settings;
}

}  // namespace pelorin
