#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/drafts/direct_list_draft.h"
#include "core/validation/validation_issue.h"

namespace pelorin {

// The direct-list form edits the user's default own set ("Мои записи"):
// it shows that set's entries, and a save checks every entry as an own set
// does and stores them there, creating the set when it is missing. Entries
// still in the legacy flat list are shown too and move into the set on
// save, so the form never shows the list emptying itself.
namespace DirectListForm {

// The form of the current configuration: networks in the addresses text,
// domains in the domains text, each with its comment.
DirectListDraft draft(const PelorinConfiguration& configuration);

// The entries the own-set checks refuse, by their place in their text.
std::vector<ValidationIssue> issues(const DirectListDraft& draft);

// The configuration with the form stored into the default own set, or the
// issues that keep it from being stored.
std::variant<PelorinConfiguration, std::vector<ValidationIssue>> saved(
    const DirectListDraft& draft, const PelorinConfiguration& configuration);

// Appends networks to the default own set (created when missing), each
// unless the set already holds exactly that text.
void appendAdditions(PelorinConfiguration& configuration,
                     const std::vector<std::string>& additions);

// Routes an imported exit leaves out of its tunnel, run through the own-set
// entry checks: the accepted ones in their checked form, and one note for
// each refused one naming it with the check's text.
struct CheckedRoutes {
  std::vector<std::string> accepted;
  std::vector<std::string> notes;
};
CheckedRoutes checkRoutes(const std::vector<std::string>& routes);

}  // namespace DirectListForm
}  // namespace pelorin
