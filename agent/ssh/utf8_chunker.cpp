/*
 * Turns a byte stream into valid UTF-8 pieces: take() emits the repaired prefix that
 * completeLength() measures and keeps the tail in carry_, so flush() must follow the last read.
 */
#include "agent/ssh/utf8_chunker.h"

#include "core/base/utf8.h"

namespace pelorin {

std::size_t UTF8Chunker::completeLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t continuation = 0;
  std::size_t at = bytes.size();
  while (at > 0 && continuation < 4 && (static_cast<unsigned char>(bytes[at - 1]) & 0xC0) == 0x80) {
    --at;
    ++continuation;
  }
  if (at == 0 || continuation == 4) return bytes.size();
  const std::size_t lead = at - 1;
  const auto byte = static_cast<unsigned char>(bytes[lead]);
  std::size_t expected = 1;
  if ((byte & 0xE0) == 0xC0) {
    expected = 2;
  } else if ((byte & 0xF0) == 0xE0) {
    expected = 3;
  } else if ((byte & 0xF8) == 0xF0) {
    expected = 4;
  }
  // For the bytes 61 E2 82 the lead is at 1 and expects 3 bytes; only 2 are there, so 1 is
  // returned and E2 82 wait.
  if (bytes.size() - lead < expected) return lead;
  return bytes.size();
}

std::string UTF8Chunker::take(std::string_view bytes) {
  carry_.append(bytes);
  const std::size_t complete = completeLength(carry_);
  std::string piece = repairedUTF8(std::string_view(carry_).substr(0, complete));
  carry_.erase(0, complete);
  return piece;
}

std::string UTF8Chunker::flush() {
  std::string rest = repairedUTF8(carry_);
  carry_.clear();
  return rest;
}

}  // namespace pelorin
