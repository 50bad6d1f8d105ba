#pragma once

#include <stdexcept>
#include <string>

#include "core/json/coding_path.h"

namespace pelorin {

// The bytes are not a JSON text at all (syntax, encoding, nothing there).
class JSONSyntaxError : public std::runtime_error {
 public:
  explicit JSONSyntaxError(const std::string& description) : std::runtime_error(description) {}
};

// The text is JSON but does not fit the record it is read as. Carries the
// place in the document where reading stopped. what() is for logs and
// tests; the user's text is describeDecodingError's.
class JSONDecodeError : public std::runtime_error {
 public:
  enum class Kind : unsigned char {
    keyNotFound,    // a required key is missing (`key` names it; `path` is the object holding it)
    valueNotFound,  // a required value is null
    typeMismatch,   // a value of another JSON type than the record needs
    dataCorrupted,  // the right type, but not a valid value there (`detail` says why)
  };

  JSONDecodeError(Kind kind, CodingPath path, std::string key, std::string detail);

  Kind kind() const { return kind_; }
  const CodingPath& path() const { return path_; }
  const std::string& key() const { return key_; }
  const std::string& detail() const { return detail_; }

 private:
  Kind kind_;
  CodingPath path_;
  std::string key_;
  std::string detail_;
};

}  // namespace pelorin
