#pragma once

#include "core/config/pelorin_configuration.h"

namespace pelorin::SyncBookChanges {

// Site sync turned on: the book on, started, on the site transport, not yet
// agreed; a book started for the first time takes every connection into its
// lists (in configuration order), a started one keeps its lists. The
// watchdog periods are clamped as everywhere.
PelorinConfiguration enabledOnSite(const PelorinConfiguration& configuration);

// Sync turned off: the book off and not agreed; its lists, stamps and
// `started` stay, so turning it on again keeps the same connections.
PelorinConfiguration disabled(const PelorinConfiguration& configuration);

// The configuration an accepted import leaves: the file's configuration
// with the current book, its conflicts cleared. With sync on, every imported
// connection is synced (stamps stay, the next pass replaces the shared
// copy); with sync off, the lists and stamps keep only ids the file has.
PelorinConfiguration afterImport(const PelorinConfiguration& current,
                                 const PelorinConfiguration& imported);

// The site copy was erased elsewhere after this computer had agreed with
// it: sync goes off here, the connections stay.
PelorinConfiguration afterSiteErased(const PelorinConfiguration& configuration);

}  // namespace pelorin::SyncBookChanges
