#pragma once

#include <string>

namespace pelorin {

// The short text of a duration shown beside a connected connection: days and
// hours, hours and minutes, minutes, or "less than a minute"; never seconds.
namespace DurationText {

// `seconds` is cut toward zero to whole seconds. Anything below a minute
// (negative, zero, not a number) reads "меньше минуты"; a value beyond the
// range of 64-bit seconds counts as the largest one.
std::string format(double seconds);

}  // namespace DurationText

// A number of seconds as the engine's texts show it, "%@ с": the nearest
// whole number, halves away from zero. The value must be finite.
std::string secondsText(double seconds);

}  // namespace pelorin
