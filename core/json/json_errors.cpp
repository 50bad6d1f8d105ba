/*
 * Composes the what() text of a decoding failure from its kind, place, key and detail, and stores
 * the parts so that callers can word it themselves.
 */
#include "core/json/json_errors.h"

namespace pelorin {

namespace {

std::string describe(JSONDecodeError::Kind kind, const CodingPath& path, const std::string& key,
                     const std::string& detail) {
  std::string place = path.empty() ? "root" : path.text();
  switch (kind) {
    case JSONDecodeError::Kind::keyNotFound:
      return place + ": no key \"" + key + "\"";
    case JSONDecodeError::Kind::valueNotFound:
      return place + ": null where a value is needed";
    case JSONDecodeError::Kind::typeMismatch:
      return place + ": wrong type (" + detail + ")";
    case JSONDecodeError::Kind::dataCorrupted:
      return place + ": " + detail;
  }
  return place + ": " + detail;
}

}  // namespace

// The base is initialized before the members, so describe() reads path, key and detail before they
// are moved away.
JSONDecodeError::JSONDecodeError(Kind kind, CodingPath path, std::string key, std::string detail)
    : std::runtime_error(describe(kind, path, key, detail)),
      kind_(kind),
      path_(std::move(path)),
      key_(std::move(key)),
      detail_(std::move(detail)) {}

}  // namespace pelorin
