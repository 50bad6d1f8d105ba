/*
 * Checks the menu's rows, titles, headline and notices against small hand-made input. The row test
 * takes the whole path from configuration and sessions to finished rows, while the headline test
 * builds bare rows itself and so does not depend on how sessions are read. Translated texts are
 * checked by keeping a LanguageScope alive around the call, since the functions return finished
 * strings.
 */
#include "core/presentation/menu_presentation.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::menu_presentation_test {
namespace {

using testlab::kExitID;
using testlab::kInternalID;
using testlab::sampleConfiguration;
using testlab::samplePhysical;
using testlab::uuid;

// The sessions here set no start time or next attempt, so this moment does not show up in the
// expected texts.
const TimePoint kNow = fromSecondsSince1970(1700000000);

// Takes the id as an argument because rows find their session by it.
SessionSnapshot session(const UUID& id, ProfileKind kind, bool enabled, ConnectionStatus status) {
  SessionSnapshot state;
  state.id = id;
  state.kind = kind;
  state.enabled = enabled;
  state.status = status;
  return state;
}

// Fills just the fields the headline reads; the title and the texts stay empty.
ConnectionRow row(bool isOn, ConnectionStatus status, bool gatewaySilent = false) {
  ConnectionRow result;
  result.isOn = isOn;
  result.status = status;
  result.gatewaySilent = gatewaySilent;
  return result;
}

TEST(MenuPresentation, RowsFollowTheConfigurationAndTakeTheirSessions) {
  LanguageScope russian(AppLanguage::ru);
  PelorinConfiguration configuration = sampleConfiguration();
  const UUID unknownExit = uuid("22222222-3333-4444-5555-666666666666");
  // A copy of the sample exit with its own id, no name, and a country code in lower case between
  // spaces. Its title must then come from the country, and both the title and the flag show that "
  // nl " is read as NL.
  ExitProfile second = configuration.exits[0];
  second.id = unknownExit;
  second.name = "";
  second.countryCode = " nl ";
  configuration.exits.push_back(second);

  EngineSnapshot snapshot;
  SessionSnapshot internal =
      session(kInternalID, ProfileKind::internal, true, ConnectionStatus::connected);
  // A short ping keeps one decimal: 4.25 is shown as 4.2, while the row tests show 12.4 as 12.
  internal.ping = PingState::reply(4.25);
  SessionSnapshot exit = session(kExitID, ProfileKind::exit, true, ConnectionStatus::connected);
  exit.ping = PingState::reply(5);
  snapshot.sessions = {exit, internal};  // the order of the snapshot does not matter

  const std::vector<ConnectionRow> rows =
      MenuPresentation::rows(configuration, &snapshot, kNow, TimeZone::utc());
  // ASSERT stops the test here on a wrong size, because the lines below index the vector up to 2.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, kInternalID);
  EXPECT_EQ(rows[0].kind, ProfileKind::internal);
  EXPECT_EQ(rows[0].title, "Офис");
  EXPECT_EQ(rows[0].flag, std::nullopt);
  EXPECT_EQ(rows[0].metrics, "4.2 мс");
  EXPECT_EQ(rows[1].id, kExitID);
  EXPECT_EQ(rows[1].title, "Амстердам");
  EXPECT_EQ(rows[1].flag, "🇳🇱");
  EXPECT_EQ(rows[1].metrics, std::nullopt);  // exits never show a ping
  EXPECT_EQ(rows[2].id, unknownExit);
  EXPECT_EQ(rows[2].title, "Нидерланды");
  EXPECT_EQ(rows[2].flag, "🇳🇱");
  EXPECT_EQ(rows[2].statusText, "Отключено");  // the daemon does not know it yet
  EXPECT_FALSE(rows[2].isOn);

  // The ping was the one fact this session had, so switching its display off leaves no metrics at
  // all.
  configuration.watchdog.showPing = false;
  EXPECT_EQ(MenuPresentation::rows(configuration, &snapshot, kNow)[0].metrics, std::nullopt);

  // Without a snapshot the configured connections are still listed, each in the off state.
  for (const ConnectionRow& each : MenuPresentation::rows(configuration, nullptr, kNow)) {
    EXPECT_EQ(each.status, ConnectionStatus::disconnected);
    EXPECT_FALSE(each.isOn);
    EXPECT_EQ(each.metrics, std::nullopt);
    EXPECT_EQ(each.note, std::nullopt);
  }
  // The snapshot still holds two sessions, but sessions alone make no rows: the configuration
  // decides what is listed.
  EXPECT_TRUE(MenuPresentation::rows(PelorinConfiguration{}, &snapshot, kNow).empty());
}

TEST(MenuPresentation, TitlesFallBackInOrder) {
  struct InternalCase {
    const char* name;
    const char* host;
    const char* russian;
    const char* english;
  };
  // The lines run down the fallback chain: a trimmed name, then the host, then the translated
  // placeholder. Names and hosts read the same in both languages, as they are the user's own text.
  const InternalCase internals[] = {
      {"  Офис\t", "vpn.example.com", "Офис", "Офис"},
      {" \t ", "vpn.example.com", "vpn.example.com", "vpn.example.com"},
      {"", " vpn.example.com", " vpn.example.com",
       " vpn.example.com"},  // the host stays as written
      {"", "", "Без названия", "Untitled"},
      {"\nОфис", "", "\nОфис", "\nОфис"},  // only spaces and tabs are blanks
  };
  for (const InternalCase& c : internals) {
    InternalProfile profile;
    profile.name = c.name;
    profile.host = c.host;
    {
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(MenuPresentation::title(profile), c.russian);
    }
    // The Russian scope ended with its block above, so English holds for the rest of this pass.
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(MenuPresentation::title(profile), c.english);
  }

  struct ExitCase {
    const char* name;
    const char* country;
    const char* host;
    const char* russian;
    const char* english;
  };
  // The name wins even when a country and a server are set; emptying one source after another
  // uncovers the next. The country's name and the last word are translated, the others are not.
  const ExitCase exits[] = {
      {" Дом ", "NL", "203.0.113.7", "Дом", "Дом"},
      {"", " nl ", "203.0.113.7", "Нидерланды", "Netherlands"},
      {"", "", "203.0.113.7", "203.0.113.7", "203.0.113.7"},
      {"", "", "", "Выход", "Exit"},
  };
  for (const ExitCase& c : exits) {
    ExitProfile exit;
    exit.name = c.name;
    exit.countryCode = c.country;
    exit.endpointHost = c.host;
    {
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(MenuPresentation::title(exit), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(MenuPresentation::title(exit), c.english);
  }
}

TEST(MenuPresentation, HeadlineCountsTheConnectionsThatAreUp) {
  struct Case {
    const char* name;
    std::vector<ConnectionRow> rows;
    const char* russian;
    const char* english;
  };
  // The total is the number of rows that are on, so two of three on gives "of 2". In "all off" a
  // row is still connected, yet it counts for nothing because it is switched off.
  const Case cases[] = {
      {"no rows", {}, "Подключений нет", "No connections"},
      {"all off",
       {row(false, ConnectionStatus::disconnected), row(false, ConnectionStatus::connected)},
       "Всё выключено",
       "All connections off"},
      {"two of three on, one connected",
       {row(true, ConnectionStatus::connected), row(true, ConnectionStatus::connecting),
        row(false, ConnectionStatus::disconnected)},
       "Подключено: 1 из 2",
       "Connected: 1 of 2"},
      {"a silent gateway does not count",
       {row(true, ConnectionStatus::connected, true), row(true, ConnectionStatus::connected)},
       "Подключено: 1 из 2",
       "Connected: 1 of 2"},
      {"reconnecting and paused do not count",
       {row(true, ConnectionStatus::reconnecting), row(true, ConnectionStatus::paused)},
       "Подключено: 0 из 2",
       "Connected: 0 of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(MenuPresentation::headline(c.rows), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(MenuPresentation::headline(c.rows), c.english);
  }
}

// One snapshot is built up step by step, so the order matters: each check rests on the fields set
// before it.
TEST(MenuPresentation, NoticesTellOfTheProxyAndAMissingNetwork) {
  LanguageScope russian(AppLanguage::ru);
  EXPECT_TRUE(MenuPresentation::notices(nullptr).empty());

  EngineSnapshot snapshot;
  snapshot.sessions = {
      session(kInternalID, ProfileKind::internal, false, ConnectionStatus::disconnected)};
  EXPECT_TRUE(MenuPresentation::notices(&snapshot).empty());  // nothing is on

  // One enabled session is enough for the notice, although the first one stays off. The physical
  // network has not been set so far.
  snapshot.sessions.push_back(
      session(kExitID, ProfileKind::exit, true, ConnectionStatus::connecting));
  const std::string noNetwork = "Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть.";
  EXPECT_EQ(MenuPresentation::notices(&snapshot), std::vector<std::string>{noNetwork});

  snapshot.proxyWarning = "исключения прокси";
  // Vector equality compares the order too, so the proxy warning must come first.
  EXPECT_EQ(MenuPresentation::notices(&snapshot),
            (std::vector<std::string>{"исключения прокси", noNetwork}));

  // With a network present the proxy warning stays, so the two notices do not depend on each
  // other.
  snapshot.physical = samplePhysical();
  EXPECT_EQ(MenuPresentation::notices(&snapshot), std::vector<std::string>{"исключения прокси"});

  // The Russian scope is still alive here, so this also relies on the inner scope taking over.
  LanguageScope english(AppLanguage::en);
  snapshot.physical.reset();
  snapshot.proxyWarning.reset();
  EXPECT_EQ(
      MenuPresentation::notices(&snapshot),
      std::vector<std::string>{
          "No physical network (Wi-Fi or Ethernet): connections are waiting for the network."});
}

}  // namespace
}  // namespace pelorin::menu_presentation_test
