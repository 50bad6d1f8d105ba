/*
 * Decides whether a JSON document can be written, by searching its whole tree for a number that is
 * not finite.
 */
#include "core/protocol/helper_coding.h"

#include <cmath>
#include <vector>

namespace pelorin::HelperCoding {

bool isWritable(const JSONValue& root) {
  // A list of pending nodes replaces recursion, so deep nesting does not use up the call stack.
  std::vector<const JSONValue*> pending{&root};
  while (!pending.empty()) {
    const JSONValue* value = pending.back();
    pending.pop_back();
    // Only floating-point values can be infinite or NaN; integers pass unchecked.
    if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
    if (value->is_structured()) {
      for (const JSONValue& child : *value) pending.push_back(&child);
    }
  }
  return true;
}

}  // namespace pelorin::HelperCoding
