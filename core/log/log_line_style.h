#pragma once

#include <string_view>

namespace pelorin {

// How a connection-log line is drawn: the system's own messages in the accent
// colour, errors red, warnings orange, the rest plain.
enum class LogLineStyle { brand, error, warning, plain };

// The style of a line's text (without its stamp), by the first rule that
// matches: it begins with "Пелорин:" (or the English twin) — brand; its
// lower-cased text holds "ошибка", "error" or "auth_failed" — error; it holds
// "предупреждение" or "warning" — warning; else plain.
LogLineStyle logLineStyle(std::string_view text);

}  // namespace pelorin
