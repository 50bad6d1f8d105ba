/*
 * Holds the fixed tables behind both wizards: a route gives its pages in order, and a page gives
 * the form fields it shows. `stepShowsAny` matches issues to pages through these field lists, so a
 * field left out of them has no page to send the user back to. Within one route no field is on two
 * pages: `endpointHost` is on both `vpsServer` and `server`, but no route has both.
 */
#include "core/drafts/wizard_steps.h"

namespace pelorin {

using Field = FormField::Kind;

std::vector<ExitWizardStep> routeSteps(ExitWizardRoute route) {
  using Step = ExitWizardStep;
  switch (route) {
    case ExitWizardRoute::undecided:
      return {Step::start};
    case ExitWizardRoute::imported:
      return {Step::start, Step::nameCountry, Step::review};
    case ExitWizardRoute::vps:
      return {Step::start,  Step::vpsHave,     Step::vpsServer,
              Step::vpsRun, Step::nameCountry, Step::review};
    case ExitWizardRoute::manual:
      return {Step::start,  Step::server,      Step::clientKey,
              Step::tunnel, Step::nameCountry, Step::review};
  }
  // Reached only by a value outside the named routes, which is treated as undecided.
  return {Step::start};
}

std::vector<FormField> stepFields(ExitWizardStep step) {
  switch (step) {
    case ExitWizardStep::vpsServer:
      return {Field::endpointHost, Field::endpointPort};
    case ExitWizardStep::server:
      return {Field::endpointHost, Field::endpointPort, Field::serverPublicKey};
    case ExitWizardStep::clientKey:
      return {Field::privateKey, Field::presharedKey};
    case ExitWizardStep::tunnel:
      return {Field::tunnelAddress, Field::exitDNS};
    case ExitWizardStep::nameCountry:
      return {Field::name, Field::countryCode};
    // Pages without inputs are named instead of left to a `default`, so a compiler that warns
    // about unhandled enum values can point out a new page.
    case ExitWizardStep::start:
    case ExitWizardStep::vpsHave:
    case ExitWizardStep::vpsGuide:
    case ExitWizardStep::vpsRun:
    case ExitWizardStep::review:
      break;
  }
  return {};
}

std::vector<FormField> stepFields(InternalWizardStep step) {
  switch (step) {
    case InternalWizardStep::gateway:
      return {Field::name, Field::host, Field::port};
    case InternalWizardStep::certificate:
      return {Field::trustedCertificates};
    case InternalWizardStep::login:
      return {Field::username, Field::password, Field::realm};
    case InternalWizardStep::routes:
      return {Field::addresses};
    case InternalWizardStep::names:
      return {Field::domains, Field::dnsServer};
    case InternalWizardStep::intro:
    case InternalWizardStep::review:
      break;
  }
  return {};
}

std::optional<InternalWizardStep> internalWizardStep(std::int64_t rawValue) {
  // The range is checked in 64 bits before the cast: 256 cast straight to the 8-bit enum would
  // become 0, the `intro` page.
  if (rawValue < 0 || rawValue >= static_cast<std::int64_t>(enumCount<InternalWizardStep>))
    return std::nullopt;
  return static_cast<InternalWizardStep>(rawValue);
}

}  // namespace pelorin
