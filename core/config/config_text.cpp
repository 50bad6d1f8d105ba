/*
 * Lower-cases UTF-8 text, either fully or in its ASCII letters only, and compares names by the
 * full form.
 */
#include "core/config/config_text.h"

#include "core/base/text_trimming.h"
#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"

namespace pelorin {

std::string lowercasedText(std::string_view text) {
  return encodeUTF8(unicode::lowercased(decodeUTF8(text, BadBytes::eachByte)));
}

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Bytes of multi-byte UTF-8 sequences lie outside this range, so other letters pass through
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool sameName(std::string_view a, std::string_view b) {
  return lowercasedText(trimText(a, Trim::whitespace)) ==
         lowercasedText(trimText(b, Trim::whitespace));
}

}  // namespace pelorin
