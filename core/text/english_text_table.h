#pragma once

#include <string>
#include <unordered_map>

namespace pelorin {

// The English twin of every Russian text the service-side programs show,
// keyed by the Russian pattern. Built once, on first use.
const std::unordered_map<std::string, std::string>& englishTextTable();

}  // namespace pelorin
