#pragma once

#include <vector>

#include "core/config/direct_list.h"
#include "core/config/direct_settings.h"
#include "core/config/pelorin_configuration.h"

namespace pelorin {

// Folds the user's direct-to-internet choices (the flat list, own sets and
// enabled catalogue sets) into the one flat list that the service applies.
namespace DirectListComposer {

// The list to apply. Without any set item the flat list comes back exactly
// as stored. Otherwise: the flat networks in canonical form without
// repeats, then every set network that may go direct, is not claimed by an
// internal connection and is new; the flat domains as stored, then every new
// set domain that no internal connection claims; finally networks covered by
// a wider network of the result are removed. Comments are not part of it.
// Runs in O(n log n) in the number of entries.
DirectList compose(const PelorinConfiguration& configuration);

// The configuration as the service must see it: unchanged when `direct` is
// the empty DirectSettings, else with the composed list as its flat list and
// empty DirectSettings.
PelorinConfiguration resolve(const PelorinConfiguration& configuration);

// The cached catalogue's sets that are switched on, in catalogue order; none
// without a cached catalogue.
std::vector<CatalogSet> enabledCatalogSets(const PelorinConfiguration& configuration);

}  // namespace DirectListComposer
}  // namespace pelorin
