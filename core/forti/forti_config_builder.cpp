/*
 * Tells whether a text holds a control character, counting broken UTF-8 as one so that callers
 * refuse both alike.
 */
#include "core/forti/forti_config_builder.h"

#include "core/base/utf8.h"

namespace pelorin::FortiConfigBuilder {

bool hasControlCharacters(std::string_view utf8) {
  if (!isValidUTF8(utf8)) return true;
  for (char32_t c : decodeUTF8(utf8, BadBytes::eachByte)) {
    if (isControlScalar(c)) return true;
  }
  return false;
}

}  // namespace pelorin::FortiConfigBuilder
