#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pelorin {

// Why a downloaded direct-set catalogue was refused.
class DirectSetCatalogError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    unsupportedVersion,
    wrongCountry,
    unknownKey,
    malformed,
    wrongType,
    badSignature
  };

  static DirectSetCatalogError unsupportedVersion(std::int64_t version);
  static DirectSetCatalogError wrongCountry(std::string country);
  static DirectSetCatalogError unknownKey(std::string keyID);
  static DirectSetCatalogError malformed();
  static DirectSetCatalogError wrongType();
  static DirectSetCatalogError badSignature();

  Kind kind() const { return kind_; }
  // The case's value: the version, the country or the key id; empty otherwise.
  const std::string& detail() const { return detail_; }

  // The text for the user in the current language.
  std::string message() const;

 private:
  DirectSetCatalogError(Kind kind, std::string detail);
  Kind kind_;
  std::string detail_;
};

}  // namespace pelorin
