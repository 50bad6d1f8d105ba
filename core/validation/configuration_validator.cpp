/*
 * Runs the checks for each part of a configuration and gathers their findings in one flat list,
 * each under the title of what it concerns. Every part is checked with the whole configuration at
 * hand, so a clash between two parts can be reported from both sides. Secrets are looked up by id
 * and handed on with a flag that says whether a missing one is excused. A last pass drops repeated
 * problems.
 */
#include "core/validation/configuration_validator.h"

#include <unordered_set>

#include "core/text/l10n.h"

namespace pelorin::ConfigurationValidator {

std::vector<Problem> problems(const PelorinConfiguration& configuration,
                              const std::optional<SecretsBundle>& secrets,
                              bool allowMissingExitKeys, bool allowMissingPasswords) {
  std::vector<Problem> found;
  // Shared by profiles and exits, so an exit with a profile's id is a repeat too.
  std::unordered_set<UUID> seenIDs;
  const auto add = [&](const std::string& scope, const std::vector<ValidationIssue>& issues) {
    for (const ValidationIssue& issue : issues) found.push_back(Problem{scope, issue.message});
  };

  for (const InternalProfile& profile : configuration.profiles) {
    const std::string scope = tr("Подключение «%@»", profileTitle(profile));
    // insert gives false when the id is already there, so the first holder is not reported, only
    // later ones.
    if (!seenIDs.insert(profile.id).second)
      found.push_back(Problem{scope, tr("повторяется идентификатор")});
    std::string password;
    if (secrets) {
      if (auto entry = secrets->internals.find(profile.id); entry != secrets->internals.end()) {
        password = entry->second.password;
      }
    }
    // With a bundle given, only an empty password can be excused; one that is present is always
    // passed on as required.
    const bool passwordOptional = !secrets || (allowMissingPasswords && password.empty());
    add(scope, profileIssues(profile, password, passwordOptional, configuration));
  }

  for (const ExitProfile& exit : configuration.exits) {
    const std::string scope = tr("Выход «%@»", exitTitle(exit));
    if (!seenIDs.insert(exit.id).second)
      found.push_back(Problem{scope, tr("повторяется идентификатор")});
    // Without an entry in the bundle both keys stay empty, which counts as missing.
    ExitSecrets keys;
    if (secrets) {
      if (auto entry = secrets->exits.find(exit.id); entry != secrets->exits.end())
        keys = entry->second;
    }
    // The same rule as for passwords: a private key that is present but wrong is not excused by
    // allowMissingExitKeys.
    const bool privateKeyOptional = !secrets || (allowMissingExitKeys && keys.privateKey.empty());
    add(scope,
        exitIssues(exit, keys.privateKey, keys.presharedKey, privateKeyOptional, configuration));
  }

  add(tr("Прямо в интернет"), directListIssues(configuration.directList, configuration));

  std::vector<Problem> unique;
  std::unordered_set<Problem> seenProblems;
  for (Problem& problem : found) {
    // The set takes a copy, so the problem is still whole when it is moved. The first of equal
    // problems is kept, and with it the order.
    if (seenProblems.insert(problem).second) unique.push_back(std::move(problem));
  }
  return unique;
}

}  // namespace pelorin::ConfigurationValidator
