/*
 * Checks every status against one table of expected names, titles and failure flags, then the name
 * lookup and the JSON form. The table drives both the title test and the JSON round trip, so a new
 * status needs a row there.
 */
#include "core/status/connection_status.h"

#include <gtest/gtest.h>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/text/language_scope.h"

namespace pelorin::connection_status_test {
namespace {

struct StatusCase {
  ConnectionStatus status;
  const char* text;
  const char* russian;
  const char* english;
  bool failure;
};

// The rows must stand in the enum's declaration order, because the test below compares them with
// allCases by index.
constexpr StatusCase kCases[] = {
    {ConnectionStatus::disconnected, "disconnected", "Отключено", "Disconnected", false},
    {ConnectionStatus::connecting, "connecting", "Подключение", "Connecting", false},
    {ConnectionStatus::connected, "connected", "Подключено", "Connected", false},
    {ConnectionStatus::reconnecting, "reconnecting", "Переподключение", "Reconnecting", false},
    {ConnectionStatus::authFailed, "authFailed", "Ошибка входа", "Sign-in error", true},
    {ConnectionStatus::foreignVPNConflict, "foreignVPNConflict", "Конфликт с чужим VPN",
     "Conflict with another VPN", true},
    {ConnectionStatus::certificateUntrusted, "certificateUntrusted", "Сертификат не принят",
     "Certificate not accepted", true},
    {ConnectionStatus::paused, "paused", "Пауза", "Paused", false},
};

TEST(ConnectionStatus, TitlesTextsAndFailures) {
  const auto all = connection_status::allCases();
  // Stops the test when the counts differ, since the loop uses one index for both arrays.
  ASSERT_EQ(all.size(), std::size(kCases));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const StatusCase& c = kCases[i];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(all[i], c.status);
    EXPECT_EQ(connection_status::text(c.status), c.text);
    EXPECT_EQ(connection_status::fromText(c.text), c.status);
    EXPECT_EQ(connection_status::isFailure(c.status), c.failure);
    {
      // The inner block ends the Russian scope before the English one begins, so the two language
      // settings do not overlap.
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(connection_status::title(c.status), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(connection_status::title(c.status), c.english);
  }
}

TEST(ConnectionStatus, OtherTextsAreNoStatus) {
  // Near misses: another letter case, a leading space and the empty text must match no name.
  for (const char* text : {"Connected", "AUTHFAILED", "authfailed", " paused", "", "unknown"}) {
    EXPECT_EQ(connection_status::fromText(text), std::nullopt) << text;
  }
}

TEST(ConnectionStatus, JSONRoundTrip) {
  for (const StatusCase& c : kCases) {
    // The date form has no effect on a status; encodeJSON and JSONReader just require one.
    const JSONValue value = encodeJSON(c.status, JSONDates::secondsSince1970);
    EXPECT_EQ(value, JSONValue(c.text));
    EXPECT_EQ(JSONReader(value, JSONDates::secondsSince1970).decode<ConnectionStatus>(), c.status);
  }
  const JSONValue wrongCase("Paused");
  EXPECT_THROW(JSONReader(wrongCase, JSONDates::secondsSince1970).decode<ConnectionStatus>(),
               JSONDecodeError);
  // Counting from 0, 3 would be the position of reconnecting. It must still be refused, because a
  // status is stored by name and not by number.
  const JSONValue number(3);
  EXPECT_THROW(JSONReader(number, JSONDates::secondsSince1970).decode<ConnectionStatus>(),
               JSONDecodeError);
}

}  // namespace
}  // namespace pelorin::connection_status_test
