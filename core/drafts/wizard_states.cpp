/*
 * Moves the two setup wizards between pages and decides what blocks them. Each step looks only at
 * the draft's issues for its own fields, so a problem on a later page does not stop the user
 * early. After a save, both wizards pass the outcome to absorb, which may send them back to a page
 * with a problem. The exit wizard's pages depend on its route, while the internal wizard uses
 * every step.
 */
#include "core/drafts/wizard_states.h"

#include <algorithm>

#include "core/base/enum_names.h"
#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/text/l10n.h"
#include "core/validation/form_text.h"
#include "core/validation/list_checks.h"

namespace pelorin {

namespace {

// What both wizards do with the outcome of saving their draft. `steps` are
// the pages to go back to, in order.
template <typename Step>
bool absorb(const SaveOutcome& outcome, const std::vector<Step>& steps, Step& step,
            bool& movingForward, std::vector<ValidationIssue>& issues,
            std::optional<std::string>& failure) {
  // Clears the last failure whatever the outcome. The issues are replaced only by an invalid one.
  failure.reset();
  switch (outcome.kind) {
    case SaveOutcome::Kind::saved:
      return true;
    case SaveOutcome::Kind::failed:
      failure = outcome.failure;
      return false;
    case SaveOutcome::Kind::invalid:
      break;
  }
  issues = outcome.issues;
  // Takes the earliest page in the given order that shows any of the issues, so with problems on
  // the second and fourth pages the user lands on the second.
  const auto first = std::find_if(steps.begin(), steps.end(),
                                  [&](Step candidate) { return stepShowsAny(candidate, issues); });
  if (first != steps.end()) {
    step = *first;
    movingForward = false;
  } else {
    // No page shows these fields, so their messages become the failure text instead of getting
    // lost.
    failure = joinedMessages(issues);
  }
  return false;
}

}  // namespace

bool ExitWizardState::advance(const PelorinConfiguration& configuration, bool serverReady) {
  failure.reset();
  issues = ValidationIssue::issuesForFields(draft.issues(configuration), stepFields(step));
  if (step == ExitWizardStep::vpsRun && !serverReady) {
    issues.push_back(
        ValidationIssue{FormField::Kind::endpointHost, tr("Сначала настройте сервер")});
  }
  // The review page never advances, even without issues, though its issues have been refreshed by
  // now.
  if (!issues.empty() || step == ExitWizardStep::review) return false;

  const std::vector<ExitWizardStep> steps = routeSteps(route);
  const auto current = std::find(steps.begin(), steps.end(), step);
  // Stays put when the step is not on the current route or is its last one.
  if (current == steps.end() || std::next(current) == steps.end()) return false;
  step = *std::next(current);
  movingForward = true;
  return true;
}

bool ExitWizardState::absorbSaveResult(const SaveOutcome& outcome) {
  return absorb(outcome, routeSteps(route), step, movingForward, issues, failure);
}

std::vector<ValidationIssue> InternalWizardState::stepIssues(
    const PelorinConfiguration& configuration) const {
  std::vector<ValidationIssue> kept =
      ValidationIssue::issuesForFields(draft.issues(configuration), stepFields(step));
  // Asked only when the page has no other problem, so this message never joins another one.
  if (step == InternalWizardStep::routes && kept.empty() &&
      ConfigurationValidator::normalizedAddresses(listItems(draft.addressesText)).empty()) {
    kept.push_back(ValidationIssue{
        FormField::Kind::addresses,
        tr("Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт")});
  }
  return kept;
}

std::string InternalWizardState::currentProbeTarget() const {
  // Host spelling does not matter: " GW.Corp.Test " with port 443 gives "gw.corp.test:443".
  return lowercasedText(trimText(draft.profile.host, Trim::blanks)) + ":" +
         std::to_string(draft.profile.port);
}

bool InternalWizardState::absorbSaveResult(const SaveOutcome& outcome) {
  const auto steps = allCases<InternalWizardStep>();
  return absorb(outcome, std::vector<InternalWizardStep>(steps.begin(), steps.end()), step,
                movingForward, issues, failure);
}

}  // namespace pelorin
