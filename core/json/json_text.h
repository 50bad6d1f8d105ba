#pragma once

#include <cstddef>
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

}  // namespace pelorin
