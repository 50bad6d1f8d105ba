#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin {

// Keeps streamed output whole: a UTF-8 character split between two reads is
// held back until its last byte arrives.
class UTF8Chunker {
 public:
  // The length of the longest prefix that does not end inside a UTF-8
  // character. Bytes that cannot be a character's start (more than three
  // continuation bytes, or nothing but continuation bytes) are passed on
  // for the decoder to repair.
  static std::size_t completeLength(std::string_view bytes);

  // The new bytes joined to what was held back: the whole characters as
  // valid UTF-8 (bad bytes repaired), the rest held for the next call.
  std::string take(std::string_view bytes);
  // What is still held, repaired; empties the holder.
  std::string flush();

 private:
  std::string carry_;
};

}  // namespace pelorin
