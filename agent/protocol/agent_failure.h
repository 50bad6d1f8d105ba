#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/json/json_value.h"

namespace pelorin {

// The codes of a failed agent command, written as their names.
enum class AgentErrorCode : unsigned char {
  badRequest,
  shuttingDown,
  invalidArguments,
  failed,
  notFound,
  incompatible,
  unknownCommand,
  tooLarge,
};

template <>
struct EnumNames<AgentErrorCode> {
  static constexpr std::array<std::string_view, 8> names{
      "badRequest", "shuttingDown", "invalidArguments", "failed",
      "notFound",   "incompatible", "unknownCommand",   "tooLarge"};
};

// How a command fails: a code and a text for the user, already in the
// current language. Thrown by handlers and turned into the error reply.
class AgentFailure : public std::runtime_error {
 public:
  AgentFailure(AgentErrorCode code, std::string message)
      : std::runtime_error(message), code_(code), message_(std::move(message)) {}

  AgentErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

  // {"code": name, "message": text}.
  JSONValue toJSON(JSONDates dates) const;

 private:
  AgentErrorCode code_;
  std::string message_;
};

}  // namespace pelorin
