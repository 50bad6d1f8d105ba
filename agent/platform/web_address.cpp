#include "agent/platform/web_address.h"

#include <cctype>
#include <string>

namespace pelorin {

bool isWebAddress(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(static_cast<char>(std::tolower(byte)));
  }
  return scheme == "https" || scheme == "http";
}

}  // namespace pelorin
