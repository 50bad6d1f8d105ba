#pragma once

#include <string>

namespace pelorin::testlab {

// Sets the process time zone (TZ) for one scope and puts the previous one
// back, so that local-time expectations hold on any machine. The default is
// Moscow time: UTC+3 without daylight saving.
class FixedTimeZone {
 public:
  explicit FixedTimeZone(const std::string& zone = "MSK-3");
  ~FixedTimeZone();
  FixedTimeZone(const FixedTimeZone&) = delete;
  FixedTimeZone& operator=(const FixedTimeZone&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace pelorin::testlab
