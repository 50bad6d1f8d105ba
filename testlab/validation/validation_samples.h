#pragma once

// Sample profiles and exits, and readable issue lists, for the tests of the
// validator and the drafts built on it.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"
#include "core/config/pelorin_configuration.h"
#include "core/validation/validation_issue.h"
#include "testlab/text/both_languages.h"

namespace pelorin::testlab {

// The messages of a list of issues.
inline std::vector<std::string> messagesOf(const std::vector<ValidationIssue>& issues) {
  std::vector<std::string> messages;
  for (const ValidationIssue& issue : issues) messages.push_back(issue.message);
  return messages;
}

// A valid internal profile: gateway 198.51.100.1, login "user", no lists.
inline InternalProfile sampleProfile(std::string name, std::vector<std::string> addresses = {},
                                     std::vector<std::string> domains = {}) {
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = std::move(name);
  profile.host = "198.51.100.1";
  profile.username = "user";
  profile.addresses = std::move(addresses);
  profile.domains = std::move(domains);
  return profile;
}

// A real WireGuard key (made with `wg genkey`) and another one.
inline constexpr const char* kKeyA = "kA3TRLoWtedsv5XjbR3+57rEzR5K1vAsJxhe02iNNHU=";
inline constexpr const char* kKeyB = "4Klpc0lz29d8YgJRdA0xmZB4HDdcVwEMJ5v8aVPxsGc=";

// A valid exit with server 203.0.113.7 and a valid server key.
inline ExitProfile sampleExit(std::string name) {
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = std::move(name);
  exit.endpointHost = "203.0.113.7";
  exit.serverPublicKey = kKeyB;
  return exit;
}

}  // namespace pelorin::testlab

namespace pelorin {

// Readable test failures.
inline void PrintTo(const FormField& field, std::ostream* out) {
  *out << field.text();
}
inline void PrintTo(const ValidationIssue& issue, std::ostream* out) {
  *out << "{" << issue.field.text() << ": \"" << issue.message << "\"}";
}

}  // namespace pelorin
