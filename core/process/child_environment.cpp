/*
 * Builds the environment for outside programs; merging() copies the shared standard set before
 * changing it.
 */
#include "core/process/child_environment.h"

namespace pelorin::ChildEnvironment {

const EnvironmentVariables& standard() {
  static const EnvironmentVariables environment = {
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"LC_ALL", "C"},
      {"LANG", "C"},
  };
  return environment;
}

EnvironmentVariables merging(const EnvironmentVariables& extra) {
  EnvironmentVariables environment = standard();
  // Assignment lets the extra value win; an insert would keep the standard one.
  for (const auto& [name, value] : extra) environment[name] = value;
  return environment;
}

}  // namespace pelorin::ChildEnvironment
