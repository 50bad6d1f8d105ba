#include "core/config/config_text.h"

#include "core/net/unicode_scalars.h"

namespace pelorin {

std::string trimmedText(std::string_view text) {
  std::u32string scalars = unicode::decodeUTF8(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && unicode::isWhitespace(scalars[begin])) ++begin;
  while (end > begin && unicode::isWhitespace(scalars[end - 1])) --end;
  if (begin == 0 && end == scalars.size()) return std::string(text);
  return unicode::encodeUTF8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string lowercasedText(std::string_view text) {
  return unicode::encodeUTF8(unicode::lowercased(unicode::decodeUTF8(text)));
}

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool sameName(std::string_view a, std::string_view b) {
  return lowercasedText(trimmedText(a)) == lowercasedText(trimmedText(b));
}

}  // namespace pelorin
