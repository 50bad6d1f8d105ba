#pragma once

#include "core/platform/launch_request.h"

namespace pelorin::ChildEnvironment {

// The fixed environment of every outside program: PATH
// "/usr/bin:/bin:/usr/sbin:/sbin", LC_ALL "C" and LANG "C", so that tools
// answer in their untranslated English words. Built once, shared read-only.
const EnvironmentVariables& standard();

// The standard environment with the extra variables added; an extra
// variable replaces a standard one of the same name.
EnvironmentVariables merging(const EnvironmentVariables& extra);

}  // namespace pelorin::ChildEnvironment
