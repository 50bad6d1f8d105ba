#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace pelorin {

class JSONReader;

// A domain name that passed `isValid`: plain lower-case ASCII labels joined by
// ".", no trailing dot, never an IPv4 address. Ordered and compared by its
// text.
class DomainName {
 public:
  // Lower-cases the text (ASCII letters) and checks it; nothing when the
  // check fails. No trimming or other clean-up: user input goes through
  // `normalize` first.
  static std::optional<DomainName> parse(std::string_view text);

  // The rules, applied to the text unchanged (upper case is refused):
  // 1-253 bytes; labels of 1-63 bytes of a-z, 0-9, "_" and "-", not starting
  // or ending with "-"; not an IPv4 address; the last label not all digits.
  static bool isValid(std::string_view text);

  // Reduces pasted text (often a whole URL) to its host-name part: trims,
  // lower-cases, drops scheme, path, query, fragment, user, a numeric port,
  // leading "*." and "." and trailing dots. Does not check the result;
  // nothing when nothing is left.
  static std::optional<std::string> normalize(std::string_view text);

  const std::string& value() const { return value_; }
  const std::string& text() const { return value_; }

  // JSON form: a string holding the name. Reading lower-cases and checks it
  // (Corp.LAN reads as corp.lan); a failure says "Не доменное имя: %@" with
  // the string as read.
  JSONValue toJSON(JSONDates dates) const;
  static DomainName fromJSON(const JSONReader& reader);

  friend auto operator<=>(const DomainName&, const DomainName&) = default;
  friend bool operator==(const DomainName&, const DomainName&) = default;

 private:
  explicit DomainName(std::string value) : value_(std::move(value)) {}

  std::string value_;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::DomainName> {
  std::size_t operator()(const pelorin::DomainName& name) const noexcept {
    return std::hash<std::string>{}(name.value());
  }
};
