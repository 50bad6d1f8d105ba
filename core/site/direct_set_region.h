#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::DirectSetRegion {

// The country whose direct-set catalogue this computer asks for: the region
// of the locale identifier ("ru_RU.UTF-8", "sr_RS@latin"), else of the first
// preferred language tag that has one ("en-US", "zh-Hans-CN"). A region is a
// piece after the language of exactly two upper-case letters; the empty text
// when there is none.
std::string detect(std::string_view localeIdentifier,
                   const std::vector<std::string>& preferredLanguages);

// The same for a process environment: the locale is the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, the preferred languages
// are LANGUAGE's colon-separated list.
std::string detectFromEnvironment(const std::map<std::string, std::string>& environment);

}  // namespace pelorin::DirectSetRegion
