#pragma once

#include <exception>
#include <string>

#include "core/json/json_errors.h"

namespace pelorin {

// One line for the user about why a document could not be read as its
// record, in the current language: the place ("profiles[2].port", or
// "корень файла" for the root) and what was wrong there. Any failure other
// than a decoding failure gives "файл не разобран".
std::string describeDecodingError(const JSONDecodeError& error);
std::string describeDecodingError(const std::exception& error);

}  // namespace pelorin
