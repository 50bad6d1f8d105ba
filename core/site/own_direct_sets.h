#pragma once

#include <optional>
#include <string>

#include "core/base/uuid.h"
#include "core/config/direct_settings.h"

namespace pelorin {

// The edits of the user's direct-set choices, made on a copy of the daemon
// client's configuration (PelorinClient::updateConfiguration saves the copy
// only when it changed; ClientDirectSets runs them that way).
namespace OwnDirectSets {

// Switches a catalogue set: its id leaves the list wherever it stood and,
// when switched on, comes back at the end. Ids are not checked against the
// catalogue.
void setCatalogSetEnabled(DirectSettings& direct, const std::string& id, bool on);

// Stores an own set in place of the one with its id, or at the end: the
// name trimmed of spaces and tabs, each entry in its checked form with its
// comment trimmed, repeats dropped (the first kept). Answers the text of
// the first problem (an empty name, a name another set has, an entry the
// check refuses) and then leaves `direct` as it was.
std::optional<std::string> saveOwnSet(DirectSettings& direct, const OwnDirectSet& set);

// Removes every own set with the id.
void deleteOwnSet(DirectSettings& direct, const UUID& id);

// Switches the first own set with the id; an unknown id changes nothing.
void setOwnSetEnabled(DirectSettings& direct, const UUID& id, bool on);

}  // namespace OwnDirectSets
}  // namespace pelorin
