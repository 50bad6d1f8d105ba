#pragma once

#include <string>
#include <string_view>

#include "core/json/json_errors.h"
#include "core/json/json_value.h"

namespace pelorin {

// Reads one JSON text (strict UTF-8, no comments, nothing after the value).
// Throws JSONSyntaxError when the bytes are not JSON.
JSONValue parseJSON(std::string_view text);

// One member per line, nested values indented, keys sorted, "/" as it is.
// Numbers: integers as integers, other numbers in the shortest form that reads
// back to the same double. Never fails.
std::string writePrettyJSON(const JSONValue& value);

// One line without spaces, keys sorted, "/" written as "\/".
std::string writeCompactJSON(const JSONValue& value);

}  // namespace pelorin
