#include "core/log/utf8_repair.h"

#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

// The length of the sequence that starts with this lead byte, as far as the
// lead byte tells; continuation and invalid bytes count as one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// The end of the code point at `position` in valid text (any text is made
// valid first by the callers that need exact counts).
std::size_t nextPosition(std::string_view text, std::size_t position) {
  std::size_t end = position + sequenceLength(static_cast<unsigned char>(text[position]));
  std::size_t next = position + 1;
  while (next < end && next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

}  // namespace

std::string repairedUTF8(std::string_view bytes) { return ToolText::decodeLossy(bytes); }

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); position = nextPosition(text, position)) ++count;
  return count;
}

std::size_t codePointOffset(std::string_view text, std::size_t index) {
  std::size_t position = 0;
  for (std::size_t count = 0; count < index && position < text.size(); ++count) {
    position = nextPosition(text, position);
  }
  return position;
}

}  // namespace pelorin
