#pragma once

#include <optional>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/validation/address_ownership.h"
#include "core/validation/connection_titles.h"
#include "core/validation/control_characters.h"
#include "core/validation/exit_checks.h"
#include "core/validation/list_checks.h"
#include "core/validation/profile_checks.h"
#include "core/validation/server_address_check.h"
#include "core/validation/validation_issue.h"

// The configuration validator: a namespace of stateless checks that judge a
// connection, an exit, the direct list or a whole configuration and say what
// is wrong in the current language. Checks never stop early and never repair.
namespace pelorin::ConfigurationValidator {

// Everything wrong with a whole configuration, as lines naming what they
// concern: the internal connections in order (a repeated id included), then
// the exits, then the direct list; equal lines once.
//
// Without `secrets` passwords and keys are unknown and not demanded. With
// them, a missing password is a problem unless `allowMissingPasswords` is
// set; so is a missing private key unless `allowMissingExitKeys` is set.
std::vector<Problem> problems(const PelorinConfiguration& configuration,
                              const std::optional<SecretsBundle>& secrets,
                              bool allowMissingExitKeys, bool allowMissingPasswords = false);

}  // namespace pelorin::ConfigurationValidator
