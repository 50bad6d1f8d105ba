#include "core/forti/forti_config_builder.h"

#include "core/base/utf8.h"
#include "core/net/unicode_scalars.h"

namespace pelorin::FortiConfigBuilder {

bool hasControlCharacters(std::string_view utf8) {
  if (!isValidUTF8(utf8)) return true;
  for (char32_t c : unicode::decodeUTF8(utf8)) {
    if (isControlScalar(c)) return true;
  }
  return false;
}

}  // namespace pelorin::FortiConfigBuilder
