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
#include "core/config/direct_settings.h"
#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The earliest date sync writes, 0001-01-01T00:00:00Z: the date of the empty
// direct record and of a local stamp that any shared version beats.
inline constexpr TimePoint kSyncDistantPast{Seconds(-62135596800.0)};

// Every date sync writes into a stamp or a record: whole seconds, rounded down.
TimePoint wholeSeconds(TimePoint time);

// One internal profile in the shared document. A deleted record (a
// tombstone) carries no profile and no password.
struct SyncProfileRecord {
  UUID id;
  std::int64_t revision = 0;
  TimePoint modifiedAt;
  bool deleted = false;
  std::string computer;
  std::optional<InternalProfile> profile;
  std::optional<std::string> password;

  // "deleted" for a tombstone, else the fingerprint of the profile and
  // password (the default profile with this id when there is none).
  std::string fingerprint() const;

  JSONValue toJSON(JSONDates dates) const;
  static SyncProfileRecord fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(id).add(revision).add(modifiedAt).add(deleted).add(computer).add(profile);
    hasher.add(password);
  }
  friend bool operator==(const SyncProfileRecord&, const SyncProfileRecord&) = default;
};

// One exit in the shared document. The private key never travels: it is
// never written and always none in a record that was read; the tunnel
// address travels empty.
struct SyncExitRecord {
  UUID id;
  std::int64_t revision = 0;
  TimePoint modifiedAt;
  bool deleted = false;
  std::string computer;
  std::optional<ExitProfile> profile;
  std::optional<std::string> privateKey;
  std::optional<std::string> presharedKey;

  std::string fingerprint() const;

  JSONValue toJSON(JSONDates dates) const;
  static SyncExitRecord fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(id).add(revision).add(modifiedAt).add(deleted).add(computer).add(profile);
    hasher.add(privateKey).add(presharedKey);
  }
  friend bool operator==(const SyncExitRecord&, const SyncExitRecord&) = default;
};

// The shared direct-to-internet list with the user's direct choices. The
// three choices are absent in documents of version 1; absent and present
// but empty are different values.
struct SyncDirectRecord {
  std::int64_t revision = 0;
  TimePoint modifiedAt = kSyncDistantPast;
  std::string computer;
  std::vector<std::string> addresses;
  std::vector<std::string> domains;
  std::optional<std::map<std::string, std::string>> comments;
  std::optional<std::vector<OwnDirectSet>> ownSets;
  std::optional<std::vector<std::string>> enabledCatalogSets;

  bool hasChoices() const { return comments || ownSets || enabledCatalogSets; }
  std::string fingerprint() const;

  // Writes the record's choices into the local direct settings (an absent
  // choice empties it); the cached catalogue stays.
  void apply(DirectSettings& direct) const;

  JSONValue toJSON(JSONDates dates) const;
  static SyncDirectRecord fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(revision).add(modifiedAt).add(computer).add(addresses).add(domains);
    hasher.add(comments).add(ownSets).add(enabledCatalogSets);
  }
  friend bool operator==(const SyncDirectRecord&, const SyncDirectRecord&) = default;
};

// The shared copy of the user's settings that every computer keeps in step
// with (format "pelorin-sync", versions 1 and 2). It leaves the computer
// only sealed (see SyncEnvelope).
struct SyncDocument {
  static constexpr std::string_view kFormat = "pelorin-sync";

  std::vector<SyncProfileRecord> profiles;
  std::vector<SyncExitRecord> exits;
  SyncDirectRecord directList;

  // Sorted keys, pretty-printed, "/" unescaped, whole-second UTC dates;
  // version 2 when the direct record carries any of its choices, else 1.
  std::string encode() const;

  // Reads the JSON form. Throws JSONSyntaxError or JSONDecodeError; one bad
  // record fails the whole document.
  static SyncDocument decode(std::string_view bytes);

  void hashInto(Hasher& hasher) const { hasher.add(profiles).add(exits).add(directList); }
  friend bool operator==(const SyncDocument&, const SyncDocument&) = default;
};

// Short texts that change whenever a record's content changes: the 64-bit
// FNV-1a hash of a compact JSON body and the body's length,
// "%016llx-%d". Stored in the sync book's stamps, so the bodies must never
// change their form.
namespace SyncFingerprint {

// The profile normalised, with the password.
std::string internalFingerprint(const InternalProfile& profile, std::string_view password);
// The exit normalised with an empty tunnel address; the private key never
// counts.
std::string exitFingerprint(const ExitProfile& exit, std::string_view presharedKey);
// The lists normalised; each choice only when present and not empty.
std::string directFingerprint(const SyncDirectRecord& record);

// The fingerprint of a text: FNV-1a 64 and the byte length.
std::string ofText(std::string_view text);

}  // namespace SyncFingerprint

}  // namespace pelorin
