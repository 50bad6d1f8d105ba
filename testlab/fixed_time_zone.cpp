/*
 * Replaces TZ for the whole process and calls tzset after each change, so that the C library takes
 * up the new zone.
 */
#include "testlab/fixed_time_zone.h"

#include <stdlib.h>
#include <time.h>

namespace pelorin::testlab {

FixedTimeZone::FixedTimeZone(const std::string& zone) {
  if (const char* old = ::getenv("TZ")) {
    // Copied, because setenv may invalidate the pointer from getenv.
    previous_ = old;
    hadPrevious_ = true;
  }
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

FixedTimeZone::~FixedTimeZone() {
  if (hadPrevious_) {
    ::setenv("TZ", previous_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace pelorin::testlab
