#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pelorin {

// The error of the secrets vault and of every store under it. Its what() is
// the text shown to the user, made in the language in force when the error
// was made.
class VaultError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    corrupt,      // the record exists but does not decode; `text` names the record
    unavailable,  // the store cannot be read or written; `text` is the whole explanation
  };

  static VaultError corrupt(std::string name);
  static VaultError unavailable(std::string text);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The user's text: the damaged-entry sentence for `corrupt`, the carried
  // text itself for `unavailable`.
  std::string description() const { return what(); }

  friend bool operator==(const VaultError& a, const VaultError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  VaultError(Kind kind, std::string text, const std::string& description)
      : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace pelorin
