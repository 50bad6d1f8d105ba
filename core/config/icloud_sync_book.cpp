/*
 * Stores the sync book and its stamps as JSON and answers whether a profile or an exit is listed
 * in it. The two types read differently: a stamp must be complete, while a book fills in absent
 * keys, so an empty object still gives a usable book with sync off and nothing listed. Maps keyed
 * by UUID are read by their own route, separate from the plain lists.
 */
#include "core/config/icloud_sync_book.h"

#include <algorithm>

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue SyncStamp::toJSON(JSONDates dates) const {
  return JSONValue{{"revision", revision},
                   {"modifiedAt", encodeJSONTime(modifiedAt, dates)},
                   {"computer", computer},
                   {"fingerprint", fingerprint}};
}

// All four keys are required: a stamp with a part missing raises an error instead of getting a
// made-up revision or time.
SyncStamp SyncStamp::fromJSON(const JSONReader& reader) {
  SyncStamp stamp;
  stamp.revision = reader.require<std::int64_t>("revision");
  stamp.modifiedAt = reader.require<TimePoint>("modifiedAt");
  stamp.computer = reader.require<std::string>("computer");
  stamp.fingerprint = reader.require<std::string>("fingerprint");
  return stamp;
}

bool ICloudSyncBook::listsProfile(const UUID& id) const {
  return std::find(profiles.begin(), profiles.end(), id) != profiles.end();
}

bool ICloudSyncBook::listsExit(const UUID& id) const {
  return std::find(exits.begin(), exits.end(), id) != exits.end();
}

JSONValue ICloudSyncBook::toJSON(JSONDates dates) const {
  JSONValue object{{"enabled", enabled},
                   {"started", started},
                   {"profiles", encodeJSON(profiles, dates)},
                   {"exits", encodeJSON(exits, dates)},
                   {"stamps", encodeJSON(stamps, dates)},
                   {"conflicts", encodeJSON(conflicts, dates)},
                   {"transport", encodeJSON(transport, dates)},
                   {"serverAgreed", serverAgreed}};
  // These three are left out when empty, so an absent key means "none recorded", and reading
  // restores exactly that.
  setIfPresent(object, "lastAgreedAt", lastAgreedAt, dates);
  setIfPresent(object, "directStamp", directStamp, dates);
  setIfPresent(object, "directConflict", directConflict, dates);
  return object;
}

ICloudSyncBook ICloudSyncBook::fromJSON(const JSONReader& reader) {
  ICloudSyncBook book;
  book.enabled = reader.get<bool>("enabled", false);
  book.started = reader.get<bool>("started", false);
  book.lastAgreedAt = reader.optional<TimePoint>("lastAgreedAt");
  book.profiles = reader.get<std::vector<UUID>>("profiles", {});
  book.exits = reader.get<std::vector<UUID>>("exits", {});
  // Without the key the map keeps its initial empty state; the same goes for the conflicts below.
  if (auto stamps = reader.member("stamps")) book.stamps = stamps->mapByUUID<SyncStamp>();
  book.directStamp = reader.optional<SyncStamp>("directStamp");
  if (auto conflicts = reader.member("conflicts"))
    book.conflicts = conflicts->mapByUUID<std::string>();
  book.directConflict = reader.optional<std::string>("directConflict");
  // Any transport but a known text reads as the default, never as an error.
  if (auto transport = reader.member("transport"); transport && transport->value().is_string()) {
    // Two fallbacks meet here. An absent key or a value that is no text skips this step and leaves
    // the member's initial value, while a text that names no transport gives icloud. A change of
    // default has to cover both.
    book.transport =
        enumFromName<SyncTransportKind>(transport->string()).value_or(SyncTransportKind::icloud);
  }
  book.serverAgreed = reader.get<bool>("serverAgreed", false);
  return book;
}

}  // namespace pelorin
