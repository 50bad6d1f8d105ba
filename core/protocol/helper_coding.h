#pragma once

#include <string>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"

namespace pelorin {

// The JSON settings every record of the daemon protocol is written and read
// with: keys sorted at every level (JSONValue keeps them so), points in time
// as seconds since 1970 with their fraction, compact output. The frames, the
// configuration digest and the control tool's printing all use these.
namespace HelperCoding {

inline constexpr JSONDates kDates = JSONDates::secondsSince1970;

// Whether every number in the value can be written as JSON (no infinity, no
// NaN): a value that holds one cannot be written at all.
bool isWritable(const JSONValue& value);

// The record's JSON document in the protocol's date form.
template <JSONEncodable T>
JSONValue document(const T& value) {
  return value.toJSON(kDates);
}

// One line, no spaces, sorted keys.
template <JSONEncodable T>
std::string encode(const T& value) {
  return writeCompactJSON(document(value));
}

// Sorted keys with one member per line, as the control tool prints records.
template <JSONEncodable T>
std::string encodePretty(const T& value) {
  return writePrettyJSON(document(value));
}

// Reads a record from its JSON document; throws JSONDecodeError.
template <JSONDecodable T>
T decode(const JSONValue& document) {
  return JSONReader(document, kDates).decode<T>();
}

// Text is not a document: read it with parse.
template <JSONDecodable T>
T decode(std::string_view text) = delete;

// Reads a record from JSON text; throws JSONSyntaxError or JSONDecodeError.
template <JSONDecodable T>
T parse(std::string_view text) {
  return decode<T>(parseJSON(text));
}

}  // namespace HelperCoding
}  // namespace pelorin
