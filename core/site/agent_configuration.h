#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/base/bytes.h"

namespace pelorin {

// Which maker's site the agent talks to, configured per computer outside
// the user's settings. The empty host means no site.
struct AgentConfiguration {
  std::string siteHost;

  // The system-wide file the agent reads and never writes.
  static constexpr const char* systemPath = "/etc/pelorin/agent.json";

  using Environment = std::map<std::string, std::string>;
  // The whole file at a path, or none when it is missing or unreadable.
  using FileReader = std::function<std::optional<Bytes>(const std::string& path)>;

  // The host from "PELORIN_SITE_HOST" (trimmed, when something remains),
  // else from the file's `siteHost` (trimmed, even to nothing). Never fails:
  // a missing, unreadable or malformed file gives the empty host.
  static AgentConfiguration load(const Environment& environment, const std::string& path,
                                 const FileReader& read);

  // As `load`, with the agent's `--site` value first: when given, it is the
  // host exactly as written and nothing else is read.
  static AgentConfiguration resolve(const std::optional<std::string>& siteOption,
                                    const Environment& environment, const std::string& path,
                                    const FileReader& read);

  bool operator==(const AgentConfiguration&) const = default;
};

// The base address of the site for a configured host ("host" or
// "host:port"), without a trailing slash; none for a blank host or one that
// is not a plain host with an optional port. Plain HTTP only when the host
// is exactly "localhost" or a loopback address; every other host is HTTPS.
std::optional<std::string> siteBaseURL(const std::string& configuredHost);

}  // namespace pelorin
