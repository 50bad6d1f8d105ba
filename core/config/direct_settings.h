#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// One item of a direct set: an IPv4 address, a network "a.b.c.d/n" or a
// domain, with a note. JSON: "value" required, "comment" optional (empty),
// both always written.
struct DirectEntry {
  std::string value;
  std::string comment;

  JSONValue toJSON(JSONDates dates) const;
  static DirectEntry fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(value).add(comment); }
  friend bool operator==(const DirectEntry&, const DirectEntry&) = default;
};

// A named set of the user's own entries. JSON: all four keys required.
struct OwnDirectSet {
  UUID id;
  std::string name;
  bool enabled = true;
  std::vector<DirectEntry> entries;

  JSONValue toJSON(JSONDates dates) const;
  static OwnDirectSet fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(id).add(name).add(enabled).add(entries); }
  friend bool operator==(const OwnDirectSet&, const OwnDirectSet&) = default;
};

// One set of the site's signed catalogue. JSON: all keys required.
struct CatalogSet {
  std::string id;
  std::int64_t revision = 0;
  TimePoint updatedAt;
  std::string name;
  std::string nameEn;
  std::string description;
  std::string descriptionEn;
  std::vector<DirectEntry> entries;

  // The English title or description when English is wanted and there is
  // one, else the Russian one.
  const std::string& localizedName(bool englishWanted) const;
  const std::string& localizedDescription(bool englishWanted) const;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogSet fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(id)
        .add(revision)
        .add(updatedAt)
        .add(name)
        .add(nameEn)
        .add(description)
        .add(descriptionEn);
    hasher.add(entries);
  }
  friend bool operator==(const CatalogSet&, const CatalogSet&) = default;
};

// The last catalogue downloaded and verified. JSON: "etag" only when
// present, everything else required.
struct CachedCatalog {
  std::string country;
  std::optional<std::string> etag;
  TimePoint fetchedAt;
  std::vector<CatalogSet> sets;

  JSONValue toJSON(JSONDates dates) const;
  static CachedCatalog fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(country).add(etag).add(fetchedAt).add(sets); }
  friend bool operator==(const CachedCatalog&, const CachedCatalog&) = default;
};

// The user's direct-set choices. The empty value means the user does not use
// sets: the flat list applies as it is and the configuration leaves the key
// "direct" out.
//
// JSON: "comments", "ownSets" and "enabledCatalogSets" always written (absent
// reads as empty), "catalog" only when present.
struct DirectSettings {
  // The fixed id of the own set that takes over the flat list.
  static const UUID defaultOwnSetID;

  std::map<std::string, std::string> comments;  // flat-list item -> its comment
  std::vector<OwnDirectSet> ownSets;
  std::vector<std::string> enabledCatalogSets;
  std::optional<CachedCatalog> catalog;

  bool empty() const {
    return comments.empty() && ownSets.empty() && enabledCatalogSets.empty() && !catalog;
  }

  // Whether an own set other than the one with `skipping` bears this name,
  // both names trimmed and compared in lower case.
  bool hasOwnSet(std::string_view name, std::optional<UUID> skipping = std::nullopt) const;

  // The cached catalogue's sets that are switched on, in catalogue order,
  // each once; ids the catalogue lacks give nothing.
  std::vector<CatalogSet> enabledSetsOfCatalog() const;

  JSONValue toJSON(JSONDates dates) const;
  static DirectSettings fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(comments).add(ownSets).add(enabledCatalogSets).add(catalog);
  }
  friend bool operator==(const DirectSettings&, const DirectSettings&) = default;
};

}  // namespace pelorin
