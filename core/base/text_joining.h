#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// The pieces in their order with `separator` between each two (none before
// the first or after the last); "" for no pieces.
std::string joinText(const std::vector<std::string>& pieces, std::string_view separator);

// The same for any items, each written as `describe` gives it.
template <typename Items, typename Describe>
std::string joinText(const Items& items, std::string_view separator, Describe describe) {
  std::string text;
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += separator;
    first = false;
    text += describe(item);
  }
  return text;
}

}  // namespace pelorin
