#pragma once

#include <string>

namespace pelorin {

// A service that stands in where the platform has no real one: it does
// nothing, or less than its interface promises, and says so. Its answers
// never read as if it had done the work, and `standInText` tells what is
// missing, so the daemon can name every stand-in it runs with
// (EngineEnvironment::services).
class StandInService {
 public:
  virtual ~StandInService() = default;

  // What this service does not do here, in the user's language.
  virtual std::string standInText() const = 0;
};

}  // namespace pelorin
