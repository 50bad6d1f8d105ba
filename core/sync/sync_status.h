#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/base/civil_time.h"
#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/pelorin_configuration.h"
#include "core/sync/sync_document.h"

namespace pelorin {

// What a transport reports about the shared copy.
struct SyncFileState {
  enum class Kind : std::uint8_t {
    document,     // read and opened: `document`
    offline,      // cannot be reached now: `text` says why
    driveOff,     // cloud-drive transport only; never produced here
    downloading,  // cloud-drive transport only; never produced here
    missing,      // there has never been a shared copy
    unreadable,   // not a sync document this program can read
    signedOut,    // this device is not signed in to an account on the site
    needsKey,     // there is a copy, but this device has no sync key
    wrongKey,     // this device's key does not open the copy
    erased,       // the copy was deleted by another device or on the site
  };

  Kind kind = Kind::missing;
  std::optional<SyncDocument> document;
  std::string text;

  static SyncFileState of(Kind kind) { return SyncFileState{kind, std::nullopt, {}}; }
  static SyncFileState ofDocument(SyncDocument document) {
    return SyncFileState{Kind::document, std::move(document), {}};
  }
  static SyncFileState offline(std::string reason) {
    return SyncFileState{Kind::offline, std::nullopt, std::move(reason)};
  }

  friend bool operator==(const SyncFileState&, const SyncFileState&) = default;
};

// The phase of the sync status.
struct SyncPhase {
  enum class Kind : std::uint8_t {
    offline,   // `text`: the reason; a later pass retries
    conflict,  // `text`: the blocked records, one per line
    agreed,    // `date`: agreed since then
    off,
    driveOff,
    downloading,
    unreadable,
    waitingUpload,
    signedOut,
    needsKey,
    wrongKey,
  };

  Kind kind = Kind::off;
  std::string text;
  TimePoint date;

  static SyncPhase of(Kind kind) { return SyncPhase{kind, {}, {}}; }
  static SyncPhase offline(std::string reason) { return SyncPhase{Kind::offline, reason, {}}; }
  static SyncPhase conflict(std::string text) { return SyncPhase{Kind::conflict, text, {}}; }
  static SyncPhase agreed(TimePoint date) { return SyncPhase{Kind::agreed, {}, date}; }

  friend bool operator==(const SyncPhase&, const SyncPhase&) = default;
};

enum class SyncBadge : std::uint8_t { synced, pending, blocked };

// What the user sees of sync: a phase, a badge per synced connection and
// one line in the current language.
struct ICloudSyncStatus {
  SyncPhase phase;
  std::map<UUID, SyncBadge> badges;
  std::string line;

  static const ICloudSyncStatus& off();

  // The synced connections that still exist here (profiles in book order,
  // then exits): blocked when `blockAll` or when `conflicts` names them,
  // else synced.
  static std::map<UUID, SyncBadge> badgesFor(const PelorinConfiguration& configuration,
                                             const std::map<UUID, std::string>& conflicts,
                                             bool blockAll);

  friend bool operator==(const ICloudSyncStatus&, const ICloudSyncStatus&) = default;
};

// The status lines, the same for every transport.
namespace SyncTexts {

// `zone` is the user's calendar zone (TimeZone::local() in the programs).
std::string line(const SyncPhase& phase, TimePoint now, const TimeZone& zone);
std::string offlineLine(std::string_view reason);
std::string agreedLine(TimePoint date, TimePoint now, const TimeZone& zone);
std::string dayText(TimePoint date, TimePoint now, const TimeZone& zone);
// The one text that asks the user to sign in to the Pelorin account on the
// site, where sync lives (the status line and the transport's failure).
std::string signedOutText();

}  // namespace SyncTexts

}  // namespace pelorin
