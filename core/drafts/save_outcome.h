#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/validation/validation_issue.h"

namespace pelorin {

// The result of every save of the user's settings.
struct SaveOutcome {
  enum class Kind : std::uint8_t {
    invalid,  // the form has field problems (`issues`); nothing was changed
    failed,   // nothing was saved; `failure` tells the user why
    saved,    // profiles.json was written
  };

  Kind kind = Kind::saved;
  std::vector<ValidationIssue> issues;
  std::string failure;

  static SaveOutcome saved() { return {}; }
  static SaveOutcome failed(std::string text) { return {Kind::failed, {}, std::move(text)}; }
  static SaveOutcome invalid(std::vector<ValidationIssue> issues) {
    return {Kind::invalid, std::move(issues), {}};
  }

  friend bool operator==(const SaveOutcome&, const SaveOutcome&) = default;
};

}  // namespace pelorin
