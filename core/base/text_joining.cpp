/*
 * Builds the text in one pass, adding the separator before each piece but the first.
 */
#include "core/base/text_joining.h"

namespace pelorin {

std::string joinText(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

}  // namespace pelorin
