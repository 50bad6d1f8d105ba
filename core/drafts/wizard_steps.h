#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/enum_names.h"
#include "core/validation/form_field.h"
#include "core/validation/validation_issue.h"

namespace pelorin {

// How the user sets up a new exit in the wizard.
enum class ExitWizardRoute : std::uint8_t {
  undecided,  // not chosen yet
  imported,   // from an exit code or a WireGuard text
  vps,        // the user's own server, set up by the script
  manual,     // every value typed
};

// The pages of the exit wizard. `vpsGuide` (how to get a server) is a side
// page of `vpsHave` and belongs to no route.
enum class ExitWizardStep : std::uint8_t {
  start,
  vpsHave,
  vpsGuide,
  vpsServer,
  vpsRun,
  server,
  clientKey,
  tunnel,
  nameCountry,
  review,
};

// The pages of the internal-connection wizard; raw values 0 to 6.
enum class InternalWizardStep : std::uint8_t {
  intro,
  gateway,
  certificate,
  login,
  routes,
  names,
  review
};

template <>
struct EnumNames<ExitWizardRoute> {
  static constexpr std::array<std::string_view, 4> names{"undecided", "imported", "vps", "manual"};
};
template <>
struct EnumNames<ExitWizardStep> {
  static constexpr std::array<std::string_view, 10> names{
      "start",  "vpsHave",   "vpsGuide", "vpsServer",   "vpsRun",
      "server", "clientKey", "tunnel",   "nameCountry", "review"};
};
template <>
struct EnumNames<InternalWizardStep> {
  static constexpr std::array<std::string_view, 7> names{
      "intro", "gateway", "certificate", "login", "routes", "names", "review"};
};

// The pages a route walks through, in order.
std::vector<ExitWizardStep> routeSteps(ExitWizardRoute route);

// The form fields a page shows; none for pages without inputs.
std::vector<FormField> stepFields(ExitWizardStep step);
std::vector<FormField> stepFields(InternalWizardStep step);

// The internal step of a raw value; none outside 0-6.
std::optional<InternalWizardStep> internalWizardStep(std::int64_t rawValue);
constexpr std::int64_t rawValue(InternalWizardStep step) {
  return static_cast<std::int64_t>(step);
}

// Whether any of the issues belongs to the page.
template <typename Step>
bool stepShowsAny(Step step, const std::vector<ValidationIssue>& issues) {
  return !ValidationIssue::issuesForFields(issues, stepFields(step)).empty();
}

}  // namespace pelorin
