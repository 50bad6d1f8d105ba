#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/drafts/exit_draft.h"
#include "core/drafts/gateway_certificate_probe.h"
#include "core/drafts/profile_draft.h"
#include "core/drafts/save_outcome.h"
#include "core/drafts/wizard_steps.h"
#include "core/validation/validation_issue.h"

namespace pelorin {

// The add-exit wizard: the draft being filled, the chosen route, the page,
// and what the page shows.
struct ExitWizardState {
  ExitDraft draft;
  ExitWizardRoute route = ExitWizardRoute::undecided;
  ExitWizardStep step = ExitWizardStep::start;
  bool movingForward = true;            // the last page change went forward
  std::vector<ValidationIssue> issues;  // shown on the current page
  std::optional<std::string> failure;   // a save failure, or issues no page shows
  bool connectNow = false;
  std::optional<std::string> importError;
  bool importedWithoutKey = false;
  std::vector<std::string> directAdditions;  // networks the import proposes for the direct list

  // Checks the current page and moves to the next page of the route when
  // nothing on it is wrong. On `vpsRun` the server must be set up first.
  // Issues of later pages do not hold a page back. Never moves from
  // `review` or past the route's last page. True when it moved.
  bool advance(const PelorinConfiguration& configuration, bool serverReady);

  // Takes the outcome of adding the exit: true only for `saved`. Issues send
  // the wizard back to the first page of the route that shows any of them;
  // issues no page shows become the failure text.
  bool absorbSaveResult(const SaveOutcome& outcome);

  friend bool operator==(const ExitWizardState&, const ExitWizardState&) = default;
};

// The add-connection wizard of an internal connection.
struct InternalWizardState {
  ProfileDraft draft;
  InternalWizardStep step = InternalWizardStep::intro;
  bool movingForward = true;
  std::vector<ValidationIssue> issues;
  std::optional<std::string> failure;
  bool connectNow = false;
  GatewayCertificateProbeState probe;
  bool probeSkipped = false;
  std::string probeTarget;  // the gateway, as host and port, that `probe` belongs to

  // The draft's issues that belong to the current page. On `routes`, when
  // none does and the address list is empty, one issue asking for at least
  // one address.
  std::vector<ValidationIssue> stepIssues(const PelorinConfiguration& configuration) const;

  // The draft's gateway as "host:port": the host trimmed and lower-cased.
  std::string currentProbeTarget() const;

  // As for the exit wizard, looking through all seven pages in order.
  bool absorbSaveResult(const SaveOutcome& outcome);

  friend bool operator==(const InternalWizardState&, const InternalWizardState&) = default;
};

}  // namespace pelorin
