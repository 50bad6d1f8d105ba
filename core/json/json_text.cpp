#include "core/json/json_text.h"

namespace pelorin {

JSONValue parseJSON(std::string_view text) {
  try {
    return JSONValue::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                            /*ignore_comments=*/false);
  } catch (const JSONValue::parse_error& error) {
    throw JSONSyntaxError(error.what());
  }
}

std::string writePrettyJSON(const JSONValue& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, JSONValue::error_handler_t::replace);
}

std::string writeCompactJSON(const JSONValue& value) {
  std::string plain = value.dump(-1, ' ', /*ensure_ascii=*/false, JSONValue::error_handler_t::replace);
  // Outside strings JSON has no "/", so every one of them is inside a string.
  std::string result;
  result.reserve(plain.size() + plain.size() / 16);
  for (char c : plain) {
    if (c == '/') result += '\\';
    result += c;
  }
  return result;
}

}  // namespace pelorin
