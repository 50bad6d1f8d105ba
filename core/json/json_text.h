#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json/json_errors.h"
#include "core/json/json_value.h"

namespace pelorin {

// Reads one JSON text (strict UTF-8, no comments, nothing after the value).
// Throws JSONSyntaxError when the bytes are not JSON, and when a number in
// them lies beyond the range of a double (such as 1e400): no reader of this
// system can hold one.
JSONValue parseJSON(std::string_view text);

// Bounds on what one JSON text from outside may cost to read.
struct JSONLimits {
  // Arrays and objects inside each other; checked on the bytes before
  // anything is parsed.
  std::size_t maxNesting = 256;
  // The document may take this many bytes of memory per byte of text, and
  // the allowance on top, by an estimate kept while it is built (the
  // estimate follows the allocations of this library's containers).
  std::size_t maxBytesPerTextByte = 16;
  std::size_t allowanceBytes = 1024 * 1024;
};

// As parseJSON, for text from a peer: a text that nests too deep, or whose
// document would take more memory than the limits allow, is refused with
// JSONSyntaxError, and reading stops as soon as that is known. Documents
// that are read are the same as parseJSON's.
JSONValue parseJSON(std::string_view text, const JSONLimits& limits);

// Whether the arrays and objects of the text nest no deeper than `limit`.
// One pass over the bytes that knows strings and builds nothing: safe on any
// input, JSON or not.
bool jsonNestingWithin(std::string_view text, std::size_t limit);

// One member per line, nested values indented, keys sorted, "/" as it is.
// Numbers: integers as integers, other numbers in the shortest form that reads
// back to the same double. Never fails.
std::string writePrettyJSON(const JSONValue& value);

// One line without spaces, keys sorted, "/" written as "\/".
std::string writeCompactJSON(const JSONValue& value);

// Pieces of the same compact text written straight onto the end of `out`,
// for a reply too large to build as a document first: a text as a JSON
// string (quotes included) and a number, byte for byte what
// writeCompactJSON writes for them. The text must be valid UTF-8 (where it
// is not, writeCompactJSON would put U+FFFD in).
void appendCompactJSONString(std::string& out, std::string_view validUTF8);
void appendCompactJSONNumber(std::string& out, double value);

// The same pieces written one after another into a text sized ahead, for a
// reply of many thousand pieces: each goes straight to its place, without
// the bookkeeping an append to a string makes (a call, a length and a
// terminator per piece). The text grows when the pieces outrun what was
// expected, and is cut to what was written when taken.
class CompactJSONWriter {
 public:
  // Continues `start` with about `expectedBytes` more.
  explicit CompactJSONWriter(std::size_t expectedBytes, std::string start = {});
  // It points into its own text.
  CompactJSONWriter(const CompactJSONWriter&) = delete;
  CompactJSONWriter& operator=(const CompactJSONWriter&) = delete;

  // JSON text as it is: punctuation, keys, texts known to need no escape.
  void raw(std::string_view json) {
    std::memcpy(room(json.size()), json.data(), json.size());
    at_ += json.size();
  }
  void raw(char c) {
    *room(1) = c;
    ++at_;
  }
  // As appendCompactJSONString and appendCompactJSONNumber.
  void string(std::string_view validUTF8);
  void number(double value);

  // The text written, the writer left empty.
  std::string take();

 private:
  // Where the next `bytes` bytes go, with room for them.
  char* room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) grow(bytes);
    return at_;
  }
  void grow(std::size_t bytes);

  std::string text_;  // sized ahead: [data, at_) is written, [at_, end_) is room
  char* at_ = nullptr;
  char* end_ = nullptr;
  // The digits of the last whole number of three digits or more written, as
  // numbers in a row (the times of records) mostly differ in their last two.
  std::int64_t lastHundreds_ = -1;  // that number divided by 100
  std::array<char, 16> lastDigits_{};
  std::size_t lastLength_ = 0;
};

}  // namespace pelorin
