#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/direct_settings.h"
#include "core/config/pelorin_configuration.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/site/direct_set_catalog_sync.h"

namespace pelorin {

// The whole direct-sets section as the interface draws it: the catalogue's
// availability, country and refresh status, every cached catalogue set with
// its counts, switched-on sets the catalogue no longer has, the own sets as
// editable text, and the size of the effective direct list. Built from
// scratch for every answer; it never fails.
//
// JSON: the member names as keys; every member written except `message`,
// `saved` and `problem` when absent (never null); `updatedAt` whole seconds
// since 1970. Reading requires the other members and ignores unknown ones.
struct DirectSetsReply {
  struct Entry {
    std::string value;
    std::string comment;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  struct CatalogSetInfo {
    std::string id;
    std::string title;    // in the interface language
    std::string summary;  // in the interface language
    std::int64_t networks = 0;
    std::int64_t domains = 0;
    std::int64_t updatedAt = 0;
    bool enabled = false;
    std::vector<Entry> entries;
    friend bool operator==(const CatalogSetInfo&, const CatalogSetInfo&) = default;
  };
  struct OwnSetInfo {
    std::string id;  // upper-case UUID text
    std::string name;
    bool enabled = false;
    std::int64_t count = 0;
    std::string text;  // the entries as the form edits them
    friend bool operator==(const OwnSetInfo&, const OwnSetInfo&) = default;
  };

  bool catalogAvailable = false;
  std::string country;
  std::string countryName;
  std::string status = "idle";  // "ok", "failed", "idle" or "checking"
  std::optional<std::string> message;
  std::vector<CatalogSetInfo> catalog;
  std::vector<std::string> missing;
  std::vector<OwnSetInfo> own;
  std::int64_t effectiveNetworks = 0;
  std::int64_t effectiveDomains = 0;
  std::optional<bool> saved;
  std::optional<std::string> problem;

  // The reply for a configuration. `status` is the catalogue refresh's, none
  // when the agent runs without the site's catalogue; `localeCountry` is the
  // region the system locale gives, used while no catalogue is cached.
  static DirectSetsReply build(const PelorinConfiguration& configuration,
                               const DirectSetCatalogStatus* status, std::string_view localeCountry,
                               std::optional<bool> saved = {},
                               std::optional<std::string> problem = {});
  static CatalogSetInfo catalogSetInfo(const CatalogSet& set, const DirectSettings& direct);

  JSONValue toJSON() const;
  static DirectSetsReply fromJSON(const JSONReader& reader);

  friend bool operator==(const DirectSetsReply&, const DirectSetsReply&) = default;
};

}  // namespace pelorin
