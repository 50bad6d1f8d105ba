/*
 * Builds a new configuration for each moment when sync with the site is switched on, switched off,
 * met by an import or ended by an erase elsewhere. The functions work on copies and return the
 * result, so the caller's configuration stays unchanged until it takes the returned one. Switching
 * on or off drops serverAgreed, while an import carries that flag over with the rest of the
 * current book.
 */
#include "core/sync/sync_book_changes.h"

#include <algorithm>

namespace pelorin::SyncBookChanges {

PelorinConfiguration enabledOnSite(const PelorinConfiguration& configuration) {
  PelorinConfiguration result = configuration;
  ICloudSyncBook& book = result.iCloud;
  // Nothing here sets started back to false, so an off and on cycle skips this branch and leaves
  // the chosen lists alone.
  if (!book.started) {
    book.profiles.clear();
    for (const InternalProfile& profile : result.profiles) book.profiles.push_back(profile.id);
    book.exits.clear();
    for (const ExitProfile& exit : result.exits) book.exits.push_back(exit.id);
  }
  book.enabled = true;
  book.started = true;
  book.transport = SyncTransportKind::server;
  book.serverAgreed = false;
  result.watchdog = result.watchdog.clamped();
  return result;
}

PelorinConfiguration disabled(const PelorinConfiguration& configuration) {
  PelorinConfiguration result = configuration;
  result.iCloud.enabled = false;
  result.iCloud.serverAgreed = false;
  result.watchdog = result.watchdog.clamped();
  return result;
}

PelorinConfiguration afterImport(const PelorinConfiguration& current,
                                 const PelorinConfiguration& imported) {
  PelorinConfiguration result = imported;
  // The book is taken from the current configuration, so a book inside the imported one is
  // overwritten below.
  ICloudSyncBook book = current.iCloud;
  book.conflicts.clear();
  book.directConflict.reset();
  if (book.enabled) {
    book.profiles.clear();
    for (const InternalProfile& profile : imported.profiles) book.profiles.push_back(profile.id);
    book.exits.clear();
    for (const ExitProfile& exit : imported.exits) book.exits.push_back(exit.id);
  } else {
    std::erase_if(book.profiles, [&](const UUID& id) { return !imported.profile(id); });
    std::erase_if(book.exits, [&](const UUID& id) { return !imported.exit(id); });
    std::erase_if(book.stamps, [&](const auto& entry) { return !imported.kindOf(entry.first); });
  }
  result.iCloud = std::move(book);
  return result;
}

PelorinConfiguration afterSiteErased(const PelorinConfiguration& configuration) {
  PelorinConfiguration result = configuration;
  result.iCloud.enabled = false;
  result.iCloud.serverAgreed = false;
  return result;
}

}  // namespace pelorin::SyncBookChanges
