#pragma once

#include <stdexcept>
#include <string>

namespace pelorin {

// A failure inside the crypto library (not bad input: that is a result).
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& what) : std::runtime_error(what) {}

  // `operation` followed by the library's queued error texts; clears the queue.
  static CryptoError fromLibrary(const std::string& operation);
};

}  // namespace pelorin
