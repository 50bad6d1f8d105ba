#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/text/platform_texts.h"

// The reply of catalog.get: the fixed vocabulary of the watchdog screens and
// the exit forms (checks, recovery actions, override choices, bounds and
// defaults of numeric fields, countries), built afresh from the core's
// enumerations and texts in the current language. It holds nothing of the
// user's.

namespace pelorin {

// A check as one kind of connection sees it.
struct CatalogCheckText {
  std::string title;
  std::string failure;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogCheckText fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogCheckText&, const CatalogCheckText&) = default;
};

struct CatalogCheck {
  std::string id;
  std::string scope;  // "both", "internal" or "exit"
  bool canDisable = true;
  bool defaultEnabled = true;
  std::string action;
  std::optional<CatalogCheckText> internalText;  // under the key "internal"
  std::optional<CatalogCheckText> exitText;      // under the key "exit"

  JSONValue toJSON(JSONDates dates) const;
  static CatalogCheck fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogCheck&, const CatalogCheck&) = default;
};

struct CatalogRecoveryAction {
  std::string id;
  std::string title;
  std::string details;
  bool isDefault = false;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogRecoveryAction fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogRecoveryAction&, const CatalogRecoveryAction&) = default;
};

struct CatalogOverride {
  std::string id;
  std::string title;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogOverride fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogOverride&, const CatalogOverride&) = default;
};

// The bounds of one numeric form field.
struct CatalogRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t defaultValue = 0;  // under the key "default"
  std::optional<std::vector<std::int64_t>> choices;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogRange fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogRange&, const CatalogRange&) = default;
};

struct CatalogDefaults {
  std::string tunnelAddress;
  std::string dnsText;
  std::string sshUser;
  std::string recoveryAction;
  bool showPing = true;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogDefaults fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogDefaults&, const CatalogDefaults&) = default;
};

struct CatalogCountry {
  std::string code;
  std::string name;

  JSONValue toJSON(JSONDates dates) const;
  static CatalogCountry fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogCountry&, const CatalogCountry&) = default;
};

struct CatalogReply {
  static constexpr std::int64_t kVersion = 1;

  std::int64_t version = kVersion;
  std::string platform;
  std::vector<CatalogCheck> checks;
  std::vector<CatalogRecoveryAction> recoveryActions;
  std::vector<CatalogOverride> overrides;
  std::map<std::string, CatalogRange> limits;
  CatalogDefaults defaults;
  std::vector<CatalogCountry> countries;

  // The catalogue in the current language: check titles and failure texts
  // in the wording of `texts`, `platformName` as the platform. Never fails.
  static CatalogReply build(const PlatformTexts& texts, const std::string& platformName);

  JSONValue toJSON(JSONDates dates) const;
  static CatalogReply fromJSON(const JSONReader& reader);
  friend bool operator==(const CatalogReply&, const CatalogReply&) = default;
};

}  // namespace pelorin
