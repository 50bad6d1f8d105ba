/*
 * Turns the shared sync document into JSON and back, and computes the fingerprints that tell
 * whether a record's content changed. Decoding checks the format and version first, then reads the
 * records, normalising profiles and exits on the way in. Encoding writes each record through its
 * own toJSON and leaves out what must stay on the computer. Fingerprints take a separate path:
 * they build a compact body of content only, without revision, date or computer, and hash its
 * text.
 */
#include "core/sync/sync_document.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/json/json_errors.h"
#include "core/json/json_text.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"
#include "core/validation/configuration_validator.h"

namespace pelorin {

namespace {

// The date form of sync documents and the site: whole-second UTC
// internet date-times.
constexpr JSONDates kSyncDates = JSONDates::iso8601;

// Reads the keys shared by profile and exit records.
template <typename Record>
void readRecordHead(const JSONReader& reader, Record& record) {
  // The first three keys must be present, while the last two have defaults. A record without
  // "deleted" therefore counts as live and must bring a profile.
  record.id = reader.require<UUID>("id");
  record.revision = reader.require<std::int64_t>("revision");
  record.modifiedAt = reader.require<TimePoint>("modifiedAt");
  record.deleted = reader.get<bool>("deleted", false);
  record.computer = reader.get<std::string>("computer", "");
}

template <typename Record>
JSONValue recordHead(const Record& record) {
  JSONValue object{{"id", record.id.text()},
                   {"revision", record.revision},
                   {"modifiedAt", encodeJSONTime(record.modifiedAt, kSyncDates)},
                   {"deleted", record.deleted}};
  // An empty name is left out, and readRecordHead turns the missing key back into "", so the
  // record survives a round trip.
  if (!record.computer.empty()) object["computer"] = record.computer;
  return object;
}

// Being noreturn, it lets the callers dereference the optional profile right after their check.
// The path is extended by "profile" so the error points at the absent key inside its record.
[[noreturn]] void failNoProfile(const JSONReader& reader) {
  throw JSONDecodeError(JSONDecodeError::Kind::dataCorrupted, reader.path().appendingKey("profile"),
                        "profile", tr("нет профиля"));
}

JSONValue internalBodyJSON(const InternalProfile& profile, std::string_view password) {
  // This is hash input and not the form that travels. Adding a key or changing the normalisation
  // here would alter the stored fingerprints of unchanged profiles.
  return JSONValue{
      {"kind", "internal"},
      {"profile", ConfigurationValidator::normalizedProfile(profile).toJSON(kSyncDates)},
      {"password", std::string(password)}};
}

// Clearing the address makes two computers that use different tunnel addresses for one exit arrive
// at the same fingerprint.
ExitProfile sharedExitForm(const ExitProfile& exit) {
  ExitProfile shared = ConfigurationValidator::normalizedExit(exit);
  shared.tunnelAddress.clear();
  return shared;
}

}  // namespace

TimePoint wholeSeconds(TimePoint time) {
  return fromSecondsSince1970(std::floor(secondsSince1970(time)));
}

// ---- records ----

std::string SyncProfileRecord::fingerprint() const {
  if (deleted) return "deleted";
  InternalProfile used;
  if (profile) {
    used = *profile;
  } else {
    used.id = id;
  }
  // A missing password and an empty one hash alike, which matches toJSON, where both are written
  // as "".
  return SyncFingerprint::internalFingerprint(used, password.value_or(""));
}

// The date form passed in is ignored: records use kSyncDates whatever the caller asks for.
JSONValue SyncProfileRecord::toJSON(JSONDates) const {
  JSONValue object = recordHead(*this);
  if (!deleted) {
    if (profile) object["profile"] = profile->toJSON(kSyncDates);
    object["password"] = password.value_or("");
  }
  return object;
}

SyncProfileRecord SyncProfileRecord::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  SyncProfileRecord record;
  readRecordHead(reader, record);
  // Returning here means that a profile or password left in a tombstone's text is neither read nor
  // checked.
  if (record.deleted) return record;
  auto profile = reader.member("profile");
  if (!profile) failNoProfile(reader);
  record.profile = ConfigurationValidator::normalizedProfile(profile->decode<InternalProfile>());
  record.password = reader.get<std::string>("password", "");
  return record;
}

std::string SyncExitRecord::fingerprint() const {
  if (deleted) return "deleted";
  ExitProfile used;
  if (profile) {
    used = *profile;
  } else {
    used.id = id;
  }
  return SyncFingerprint::exitFingerprint(used, presharedKey.value_or(""));
}

JSONValue SyncExitRecord::toJSON(JSONDates) const {
  JSONValue object = recordHead(*this);
  if (!deleted) {
    if (profile) {
      // The address is cleared on a copy, so the record in memory keeps its own. privateKey is not
      // written at all, not even as an empty key.
      ExitProfile shared = *profile;
      shared.tunnelAddress.clear();
      object["profile"] = shared.toJSON(kSyncDates);
    }
    object["presharedKey"] = presharedKey.value_or("");
  }
  return object;
}

SyncExitRecord SyncExitRecord::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  SyncExitRecord record;
  readRecordHead(reader, record);
  if (record.deleted) return record;
  auto profile = reader.member("profile");
  if (!profile) failNoProfile(reader);
  record.profile = ConfigurationValidator::normalizedExit(profile->decode<ExitProfile>());
  record.presharedKey = reader.get<std::string>("presharedKey", "");
  return record;
}

std::string SyncDirectRecord::fingerprint() const {
  return SyncFingerprint::directFingerprint(*this);
}

void SyncDirectRecord::apply(DirectSettings& direct) const {
  // Only the three choices are assigned; the record's addresses and domains are not copied by this
  // method.
  direct.comments = comments.value_or(std::map<std::string, std::string>{});
  direct.ownSets = ownSets.value_or(std::vector<OwnDirectSet>{});
  direct.enabledCatalogSets = enabledCatalogSets.value_or(std::vector<std::string>{});
}

JSONValue SyncDirectRecord::toJSON(JSONDates) const {
  JSONValue object{{"revision", revision},
                   {"modifiedAt", encodeJSONTime(modifiedAt, kSyncDates)},
                   {"computer", computer},
                   {"addresses", encodeJSON(addresses, kSyncDates)},
                   {"domains", encodeJSON(domains, kSyncDates)}};
  // A choice that is present but empty is still written, which keeps it distinct from an absent
  // one after reading back.
  setIfPresent(object, "comments", comments, kSyncDates);
  setIfPresent(object, "ownSets", ownSets, kSyncDates);
  setIfPresent(object, "enabledCatalogSets", enabledCatalogSets, kSyncDates);
  return object;
}

SyncDirectRecord SyncDirectRecord::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  SyncDirectRecord record;
  // Once a directList object exists, these five keys are all required, including computer, which
  // profile and exit records may omit. A document with no directList at all is handled in decode.
  record.revision = reader.require<std::int64_t>("revision");
  record.modifiedAt = reader.require<TimePoint>("modifiedAt");
  record.computer = reader.require<std::string>("computer");
  record.addresses = reader.require<std::vector<std::string>>("addresses");
  record.domains = reader.require<std::vector<std::string>>("domains");
  if (auto comments = reader.member("comments"))
    record.comments = comments->mapByText<std::string>();
  record.ownSets = reader.optional<std::vector<OwnDirectSet>>("ownSets");
  record.enabledCatalogSets = reader.optional<std::vector<std::string>>("enabledCatalogSets");
  return record;
}

// ---- document ----

std::string SyncDocument::encode() const {
  // The version follows from the presence of a choice and not from its content, so an empty
  // comments map already gives version 2.
  JSONValue body{{"format", std::string(kFormat)},
                 {"version", directList.hasChoices() ? 2 : 1},
                 {"profiles", encodeJSON(profiles, kSyncDates)},
                 {"exits", encodeJSON(exits, kSyncDates)},
                 {"directList", directList.toJSON(kSyncDates)}};
  return writePrettyJSON(body);
}

SyncDocument SyncDocument::decode(std::string_view bytes) {
  const JSONValue root = parseJSON(bytes, JSONLimits{});
  JSONReader reader(root, kSyncDates);
  reader.expectObject();
  auto format = reader.member("format");
  auto version = reader.member("version");
  // A format that is no text or a version that is no number fails as a type.
  const std::optional<std::string> formatText =
      format ? std::optional<std::string>(format->string()) : std::nullopt;
  const std::optional<double> versionNumber =
      version ? std::optional<double>(version->number()) : std::nullopt;
  // A missing format is nullopt, which never equals kFormat, so absence and a wrong text share
  // this error. The version check below works the same way.
  if (formatText != kFormat)
    throw JSONDecodeError(JSONDecodeError::Kind::dataCorrupted, CodingPath().appendingKey("format"),
                          "format", tr("это не документ синхронизации"));
  // The number is compared as a double, so 1.5 is refused and not cut down to 1.
  if (versionNumber != 1.0 && versionNumber != 2.0)
    throw JSONDecodeError(JSONDecodeError::Kind::dataCorrupted,
                          CodingPath().appendingKey("version"), "version",
                          tr("версия не поддерживается"));
  SyncDocument document;
  // Missing lists become empty ones, and a missing directList becomes the default record dated
  // kSyncDistantPast.
  document.profiles = reader.get<std::vector<SyncProfileRecord>>("profiles", {});
  document.exits = reader.get<std::vector<SyncExitRecord>>("exits", {});
  document.directList = reader.get<SyncDirectRecord>("directList", SyncDirectRecord{});
  return document;
}

// ---- fingerprints ----

namespace SyncFingerprint {

std::string ofText(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The bytes must be unsigned: a negative char would be sign-extended and flip the upper bits of
  // the hash too. FNV-1a applies the xor before the multiplication, which wraps modulo 2^64.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // The longest result takes 16 hex digits, a dash, 20 digits for a 64-bit size and the final
  // null, 38 characters in all.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64 "-%zu", hash, text.size());
  return buffer;
}

std::string internalFingerprint(const InternalProfile& profile, std::string_view password) {
  return ofText(writeCompactJSON(internalBodyJSON(profile, password)));
}

std::string exitFingerprint(const ExitProfile& exit, std::string_view presharedKey) {
  // The private key is a constant empty text, so it never affects the result. The key itself must
  // stay in the body, since dropping it would change every exit's fingerprint.
  JSONValue body{{"kind", "exit"},
                 {"profile", sharedExitForm(exit).toJSON(kSyncDates)},
                 {"privateKey", ""},
                 {"presharedKey", std::string(presharedKey)}};
  return ofText(writeCompactJSON(body));
}

std::string directFingerprint(const SyncDirectRecord& record) {
  JSONValue body{{"kind", "direct"},
                 {"addresses", ConfigurationValidator::normalizedAddresses(record.addresses)},
                 {"domains", ConfigurationValidator::normalizedDomains(record.domains)}};
  // Absent and empty choices both leave no key, so a version 1 record and a version 2 record with
  // empty choices get the same fingerprint.
  if (record.comments && !record.comments->empty())
    body["comments"] = encodeJSON(*record.comments, kSyncDates);
  if (record.ownSets && !record.ownSets->empty())
    body["ownSets"] = encodeJSON(*record.ownSets, kSyncDates);
  if (record.enabledCatalogSets && !record.enabledCatalogSets->empty())
    body["enabledCatalogSets"] = encodeJSON(*record.enabledCatalogSets, kSyncDates);
  return ofText(writeCompactJSON(body));
}

}  // namespace SyncFingerprint

}  // namespace pelorin
