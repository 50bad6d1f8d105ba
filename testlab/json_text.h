#pragma once

#include <string>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/json/json_value.h"

namespace pelorin::testlab {

// Decodes a record from JSON text, as a stored document with these dates
// would; throws what parsing or decoding throws.
template <typename T>
T decodeJSONText(std::string_view text, JSONDates dates) {
  JSONValue value = parseJSON(text);
  return JSONReader(value, dates).decode<T>();
}

}  // namespace pelorin::testlab
