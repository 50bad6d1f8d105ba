#include "core/routing/ss_connection_reset.h"

#include <algorithm>

namespace pelorin {

std::vector<std::string> SSConnectionReset::arguments(IPv4Address source,
                                                      const std::vector<IPv4Network>& group) {
  std::vector<std::string> words{"-K", "-n", "-t", "-u", "src", source.description(), "("};
  for (std::size_t index = 0; index < group.size(); ++index) {
    if (index > 0) words.push_back("or");
    words.push_back("dst");
    words.push_back(group[index].description());
  }
  words.push_back(")");
  return words;
}

std::optional<std::string> SSConnectionReset::reset(IPv4Address source,
                                                    const std::vector<IPv4Network>& destinations) {
  std::string failures;
  for (std::size_t start = 0; start < destinations.size(); start += groupSize) {
    std::size_t end = std::min(destinations.size(), start + groupSize);
    std::vector<IPv4Network> group(destinations.begin() + static_cast<std::ptrdiff_t>(start),
                                   destinations.begin() + static_cast<std::ptrdiff_t>(end));
    CommandResult result = commands_->run(executable_, arguments(source, group), timeLimitSeconds);
    if (result.status == 0) continue;
    std::string text = result.combinedOutput();
    if (text.empty()) text = tr("ss завершился с кодом %@", std::to_string(result.status));
    if (!failures.empty()) failures += "; ";
    failures += text;
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

}  // namespace pelorin
