#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace pelorin {

// A byte buffer shared between the thread that fills it and the one that
// reads it.
class LockedData {
 public:
  void append(std::string_view bytes) {
    std::lock_guard guard(lock_);
    storage_.append(bytes);
  }
  std::string read() const {
    std::lock_guard guard(lock_);
    return storage_;
  }

 private:
  mutable std::mutex lock_;
  std::string storage_;
};

}  // namespace pelorin
