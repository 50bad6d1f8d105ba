/*
 * Runs logLineStyle over a table of texts that covers rule order, letter case and the plain
 * fallback.
 */
#include "core/log/log_line_style.h"

#include <gtest/gtest.h>

namespace pelorin::log_line_style_test {
namespace {

TEST(LogLineStyle, FirstMatchingRuleDecides) {
  struct Case {
    const char* text;
    LogLineStyle style;
  };
  // No language is chosen here, so the Russian and the English brand prefix must both match.
  // "error and warning" meets two rules and pins their order.
  const Case cases[] = {
      {"Пелорин: подключено", LogLineStyle::brand},
      {"Pelorin: connected", LogLineStyle::brand},
      {"Пелорин: ошибка входа", LogLineStyle::brand},  // brand wins over error
      {"пелорин: подключено", LogLineStyle::plain},    // the prefix is matched as written
      {"pelorin: something", LogLineStyle::plain},
      {"Пелорин без двоеточия", LogLineStyle::plain},
      {"ОШИБКА: нет связи", LogLineStyle::error},
      {"openfortivpn: ERROR: bad gateway", LogLineStyle::error},
      {"login AUTH_FAILED", LogLineStyle::error},
      {"Warning: certificate", LogLineStyle::warning},
      {"ПРЕДУПРЕЖДЕНИЕ: медленно", LogLineStyle::warning},
      {"error and warning", LogLineStyle::error},
      {"всё хорошо", LogLineStyle::plain},
      {"", LogLineStyle::plain},
  };
  for (const Case& c : cases) {
    // Adds the text to a failure message, because the cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(logLineStyle(c.text), c.style);
  }
}

}  // namespace
}  // namespace pelorin::log_line_style_test
