#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// Which transport a sync book belongs to: a cloud-drive file (only ever the
// default here) or the maker's site.
enum class SyncTransportKind : std::uint8_t { icloud, server };

template <>
struct EnumNames<SyncTransportKind> {
  static constexpr std::array<std::string_view, 2> names{"icloud", "server"};
};

// The stamp of a record's last agreed version. JSON: all four keys required.
struct SyncStamp {
  std::int64_t revision = 0;
  TimePoint modifiedAt;
  std::string computer;
  std::string fingerprint;

  JSONValue toJSON(JSONDates dates) const;
  static SyncStamp fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(revision).add(modifiedAt).add(computer).add(fingerprint);
  }
  friend bool operator==(const SyncStamp&, const SyncStamp&) = default;
};

// The bookkeeping of settings sync, carried in the configuration under
// "iCloud". Held here as data; sync gives it meaning.
//
// JSON: every key optional on reading (absent or null is the default). Ids in
// "profiles" and "exits" must be UUIDs; keys of "stamps" and "conflicts" that
// are not are dropped. A "transport" text other than "icloud" or "server"
// reads as icloud (a non-text fails like any wrong type). Written: everything, except
// "lastAgreedAt", "directStamp" and "directConflict", which appear only when set.
struct ICloudSyncBook {
  bool enabled = false;
  bool started = false;
  std::optional<TimePoint> lastAgreedAt;
  std::vector<UUID> profiles;
  std::vector<UUID> exits;
  std::map<UUID, SyncStamp> stamps;
  std::optional<SyncStamp> directStamp;
  std::map<UUID, std::string> conflicts;
  std::optional<std::string> directConflict;
  SyncTransportKind transport = SyncTransportKind::icloud;
  bool serverAgreed = false;

  bool listsProfile(const UUID& id) const;
  bool listsExit(const UUID& id) const;

  JSONValue toJSON(JSONDates dates) const;
  static ICloudSyncBook fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(enabled)
        .add(started)
        .add(lastAgreedAt)
        .add(profiles)
        .add(exits)
        .add(stamps)
        .add(directStamp);
    hasher.add(conflicts)
        .add(directConflict)
        .add(std::string_view(nameOf(transport)))
        .add(serverAgreed);
  }
  friend bool operator==(const ICloudSyncBook&, const ICloudSyncBook&) = default;
};

}  // namespace pelorin
