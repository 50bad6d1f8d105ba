#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/config/direct_list.h"
#include "core/config/direct_settings.h"
#include "core/config/exit_profile.h"
#include "core/config/icloud_sync_book.h"
#include "core/config/internal_profile.h"
#include "core/config/profile_kind.h"
#include "core/config/watchdog_settings.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The user's whole configuration as one value. It holds no secrets: those
// travel apart in the SecretsBundle, keyed by the same ids.
//
// JSON: one object; "direct" is written only when it differs from the empty
// DirectSettings, every other key always. Absent or null keys read as their
// defaults; a present key of the wrong type, or any failing profile or exit,
// fails the whole configuration.
struct PelorinConfiguration {
  std::vector<InternalProfile> profiles;
  std::vector<ExitProfile> exits;
  DirectList directList;
  DirectSettings direct;
  WatchdogSettings watchdog;
  bool tearDownOnQuit = false;
  ICloudSyncBook iCloud;

  // The first connection with this id, or none.
  const InternalProfile* profile(const UUID& id) const;
  const ExitProfile* exit(const UUID& id) const;
  InternalProfile* profile(const UUID& id);
  ExitProfile* exit(const UUID& id);

  // Replaces the first connection with the same id in place, or appends.
  void upsertInternalProfile(const InternalProfile& internal);
  void upsertExitProfile(const ExitProfile& exitProfile);

  // Removes every internal profile and exit with this id; the others keep
  // their order.
  void removeProfile(const UUID& id);

  // The title of the connection with this id: an internal profile's trimmed
  // name, else its host, else "Без названия"; an exit's display name; none
  // when no connection has the id.
  std::optional<std::string> displayName(const UUID& id) const;

  // The kind of the connection with this id; internal profiles are looked up first.
  std::optional<ProfileKind> kindOf(const UUID& id) const;

  // Which kind of connection with this id is present in only one of the two
  // configurations or differs between them: internal first, then exit.
  static std::optional<ProfileKind> changedKind(const PelorinConfiguration& a,
                                                const PelorinConfiguration& b, const UUID& id);

  // Moves the flat direct list into the default own set: into the existing
  // one (only values it lacks, each once) or into a new enabled set at the
  // end named "Мои записи" (" (1)", " (2)"... when the name is taken). The
  // flat list and the comments are emptied. Returns false, changing nothing,
  // when the flat list is empty.
  bool moveDirectListToOwnSet();

  JSONValue toJSON(JSONDates dates) const;
  static PelorinConfiguration fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(profiles)
        .add(exits)
        .add(directList)
        .add(direct)
        .add(watchdog)
        .add(tearDownOnQuit)
        .add(iCloud);
  }
  friend bool operator==(const PelorinConfiguration&, const PelorinConfiguration&) = default;
};

// The name for a new default own set: "Мои записи", or the first of
// "Мои записи (1)", "(2)"... that no own set bears.
std::string freeDefaultSetName(const DirectSettings& direct);

// The configuration with its flat list moved into the default own set, or
// none when there is nothing to move.
std::optional<PelorinConfiguration> migrateDirectList(const PelorinConfiguration& configuration);

}  // namespace pelorin
