#pragma once

#include <gtest/gtest.h>

namespace pelorin::testlab {

// Yes when this process may create network namespaces (runs as root).
bool haveRoot();

}  // namespace pelorin::testlab

// Skips the current test cleanly when it cannot run without root.
#define PELORIN_REQUIRE_ROOT()                                           \
  do {                                                                   \
    if (!::pelorin::testlab::haveRoot()) {                               \
      GTEST_SKIP() << "needs root to create private network namespaces"; \
    }                                                                    \
  } while (false)
