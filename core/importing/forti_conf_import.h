#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/internal_profile.h"

namespace pelorin {

// What an openfortivpn configuration file gave: the settings a profile can
// hold and notes (already in the user's language) about the settings that
// were not taken over.
struct FortiConfImport {
  // Why a file could not be read.
  enum class Failure : std::uint8_t { notText, noHostLine };

  // Reads a configuration file the way openfortivpn reads "-c" files
  // ("key = value" lines), but comments may be indented or start with ";",
  // an unknown key does not stop reading, no value is cut, and a file that
  // is not UTF-8 text (or holds a NUL byte) is refused. One leading byte
  // order mark is dropped; CRLF line ends are read as LF. Notes are in the
  // current language and never show a value other than a bad port.
  static std::variant<FortiConfImport, Failure> parse(std::string_view bytes);
  // The failure in the current language.
  static std::string failureText(Failure failure);

  // What the file gave, as the import's note names it in the current
  // language: each of the gateway, login, password, realm and fingerprints
  // only when the file holds it ("Шлюз, логин и отпечатки перенесены из
  // файла."). Empty for a record that holds none of them, which `parse`
  // never gives: a file without a gateway is refused.
  std::string carriedText() const;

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
