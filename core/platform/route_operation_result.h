#pragma once

#include <string>

namespace pelorin {

// How one add, delete or replace of a route ended.
class RouteOperationResult {
 public:
  enum class Kind : unsigned char {
    ok,        // done
    exists,    // add/replace: the destination is held by another route; delete: not removed
    notFound,  // add/replace: the route could not be put in place; delete: there was none
    failed,    // anything else, with a text for the logs
  };

  static RouteOperationResult ok() { return RouteOperationResult(Kind::ok, {}); }
  static RouteOperationResult exists() { return RouteOperationResult(Kind::exists, {}); }
  static RouteOperationResult notFound() { return RouteOperationResult(Kind::notFound, {}); }
  static RouteOperationResult failed(std::string message) {
    return RouteOperationResult(Kind::failed, std::move(message));
  }

  Kind kind() const { return kind_; }
  bool isOK() const { return kind_ == Kind::ok; }
  const std::string& message() const { return message_; }  // failed results only

  // The cases, and for failed results their messages.
  friend bool operator==(const RouteOperationResult& left, const RouteOperationResult& right) {
    return left.kind_ == right.kind_ &&
           (left.kind_ != Kind::failed || left.message_ == right.message_);
  }

 private:
  RouteOperationResult(Kind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace pelorin
