#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config/internal_profile.h"

namespace pelorin {

// What an openfortivpn configuration file gave: the settings a profile can
// hold and notes (already in the user's language) about the settings that
// were not taken over. The reader that fills it lives with the openfortivpn
// backend.
struct FortiConfImport {
  // Why a file could not be read.
  enum class Failure : std::uint8_t { notText, noHostLine };

  std::string host;
  std::int64_t port = 443;
  std::string username;
  std::string password;
  std::string realm;
  std::vector<std::string> trustedCertificates;  // normalised fingerprints, no repeats
  std::vector<std::string> notes;

  // A new internal profile with the imported gateway, port, login, realm and
  // fingerprints, a fresh id, an empty name and the defaults for the rest.
  // The password stays with the import.
  InternalProfile profile() const;

  friend bool operator==(const FortiConfImport&, const FortiConfImport&) = default;
};

}  // namespace pelorin
