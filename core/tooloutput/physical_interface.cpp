/*
 * Judges an interface by the spelling of its name alone, without asking the system about it.
 */
#include "core/tooloutput/physical_interface.h"

namespace pelorin::PhysicalInterface {

bool isPhysicalName(std::string_view name) {
  // The length check refuses a bare "en", which the loop would accept for lack of characters to
  // test.
  if (name.size() < 3 || !name.starts_with("en")) return false;
  for (char c : name.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace pelorin::PhysicalInterface
