/*
 * Pins down how a daemon session becomes the row a user reads: metrics, note, status text and
 * tone, in Russian and in English. Small builders make a session and its row at one fixed moment
 * in UTC, so delays, uptimes and clock times come out the same on any machine. A table of states
 * feeds one loop that builds each row once per language. Separate tests cover a missing session, a
 * stale silence note, the tone names, and equality with hashing. A LanguageScope has to be alive
 * when a row is made, because the row stores finished texts.
 */
#include "core/presentation/connection_row.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/text/language_scope.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::connection_row_test {
namespace {

using testlab::address;
using testlab::kExitID;
using testlab::kInternalID;

// Falls at 22:13:20 UTC, so the pause case one hour later still ends on the same day.
const TimePoint kNow = fromSecondsSince1970(1700000000);

// Negative values give past moments, which is how uptimes and an overdue attempt are set up.
TimePoint secondsFromNow(double seconds) {
  return kNow + Seconds(seconds);
}

// Sets the internal profile's id and leaves the other fields at their defaults, so a case fills in
// just what it tests. The exit case must overwrite both id and kind.
SessionSnapshot session(ConnectionStatus status, bool enabled = true) {
  SessionSnapshot state;
  state.id = kInternalID;
  state.enabled = enabled;
  state.status = status;
  return state;
}

// Asks for the ping unless told otherwise, while exitRow below passes false.
ConnectionRow internalRow(const SessionSnapshot* state, bool showPing = true) {
  return ConnectionRow::make(kInternalID, ProfileKind::internal, "Офис", std::nullopt, state, kNow,
                             showPing, TimeZone::utc());
}

ConnectionRow exitRow(const SessionSnapshot* state) {
  return ConnectionRow::make(kExitID, ProfileKind::exit, "Амстердам", "🇳🇱", state, kNow, false,
                             TimeZone::utc());
}

// A null session must still give a complete row: id, kind, title and flag come from the arguments,
// and the rest takes the off state without metrics or note.
TEST(ConnectionRow, WithoutASessionTheConnectionIsShownOff) {
  LanguageScope russian(AppLanguage::ru);
  const ConnectionRow row = exitRow(nullptr);
  EXPECT_EQ(row.id, kExitID);
  EXPECT_EQ(row.kind, ProfileKind::exit);
  EXPECT_EQ(row.title, "Амстердам");
  EXPECT_EQ(row.flag, "🇳🇱");
  EXPECT_FALSE(row.isOn);
  EXPECT_EQ(row.status, ConnectionStatus::disconnected);
  EXPECT_EQ(row.statusText, "Отключено");
  EXPECT_EQ(row.metrics, std::nullopt);
  EXPECT_EQ(row.note, std::nullopt);
  EXPECT_FALSE(row.gatewaySilent);
  EXPECT_EQ(row.tone(), StatusTone::idle);
}

// Metrics, note and status text of one state, in Russian and in English.
struct Case {
  // Goes into SCOPED_TRACE, so a failed check names the state it came from.
  const char* name;
  SessionSnapshot state;
  // The kind handed to make; the loop takes it from here and not from `state.kind`.
  ProfileKind kind;
  bool showPing;
  // nullopt means the row must have no metrics at all, which is not the same as an empty string.
  std::optional<std::string> metrics;
  std::optional<std::string> note;
  std::string statusText;
  std::optional<std::string> englishMetrics;
  std::optional<std::string> englishNote;
  std::string englishStatusText;
  StatusTone tone;
};

std::vector<Case> cases() {
  std::vector<Case> result;
  // Takes the case by value, and the braces copy the snapshot into it, so a snapshot can be
  // changed and added again, as `refused` is below.
  auto add = [&](Case c) { result.push_back(std::move(c)); };

  // Being switched off hides the detail of a disconnected session, and the next case shows it when
  // switched on. Both set a detail, so the difference comes from `enabled`.
  SessionSnapshot disabled = session(ConnectionStatus::disconnected, false);
  disabled.detail = "остановлено";
  add({"disconnected and off: no note", disabled, ProfileKind::internal, true, std::nullopt,
       std::nullopt, "Отключено", std::nullopt, std::nullopt, "Disconnected", StatusTone::idle});
  SessionSnapshot waiting = session(ConnectionStatus::disconnected);
  waiting.detail = "ждём сеть";
  add({"disconnected and on: its detail", waiting, ProfileKind::internal, true, std::nullopt,
       "ждём сеть", "Отключено", std::nullopt, "ждём сеть", "Disconnected", StatusTone::idle});

  // The wait of 4.2 s is rounded up to 5, and the attempt count comes before the delay. The detail
  // is the daemon's own text and stays untranslated in the English row.
  SessionSnapshot retrying = session(ConnectionStatus::reconnecting);
  retrying.attempts = 3;
  retrying.nextAttempt = secondsFromNow(4.2);
  retrying.detail = "шлюз не ответил";
  add({"reconnecting with attempts and delay", retrying, ProfileKind::internal, true,
       "попытка 3 · через 5 с", "шлюз не ответил", "Переподключение", "attempt 3 · in 5 s",
       "шлюз не ответил", "Reconnecting", StatusTone::progress});
  // With neither attempts nor a next attempt set, the metrics must be absent, not "attempt 0".
  SessionSnapshot firstTry = session(ConnectionStatus::connecting);
  add({"connecting without attempts or delay", firstTry, ProfileKind::internal, true, std::nullopt,
       std::nullopt, "Подключение", std::nullopt, std::nullopt, "Connecting",
       StatusTone::progress});
  // A whole 4 s stays 4. Together with the 4.2 case this tells rounding up from adding one.
  SessionSnapshot exactDelay = session(ConnectionStatus::connecting);
  exactDelay.nextAttempt = secondsFromNow(4);
  add({"a whole delay stays", exactDelay, ProfileKind::internal, true, "через 4 с", std::nullopt,
       "Подключение", "in 4 s", std::nullopt, "Connecting", StatusTone::progress});
  // A next attempt two seconds in the past drops the delay and keeps the attempt count, so no zero
  // or negative wait is shown.
  SessionSnapshot overdue = session(ConnectionStatus::connecting);
  overdue.attempts = 1;
  overdue.nextAttempt = secondsFromNow(-2);
  add({"an overdue attempt shows no delay", overdue, ProfileKind::internal, true, "попытка 1",
       std::nullopt, "Подключение", "attempt 1", std::nullopt, "Connecting", StatusTone::progress});
  // 1e300 seconds does not fit a 64-bit integer, and converting such a double is undefined
  // behaviour in C++. The row must show the cap of 9.2e18 instead, which lies just below the
  // signed limit of about 9.22e18.
  SessionSnapshot farAway = session(ConnectionStatus::connecting);
  farAway.nextAttempt = fromSecondsSince1970(1e300);
  add({"a delay beyond 64 bits is capped", farAway, ProfileKind::internal, true,
       "через 9200000000000000000 с", std::nullopt, "Подключение", "in 9200000000000000000 s",
       std::nullopt, "Connecting", StatusTone::progress});

  // 3661 s is 1 h 1 min 1 s: the seconds are dropped and the minutes padded to two digits. The
  // case passes showPing as true and has a reply, so the ping is missing because of the kind, not
  // the setting.
  SessionSnapshot exitUp = session(ConnectionStatus::connected);
  exitUp.id = kExitID;
  exitUp.kind = ProfileKind::exit;
  exitUp.connectedSince = secondsFromNow(-3661);
  exitUp.externalIPv4 = address("203.0.113.7");
  exitUp.ping = PingState::reply(20);  // exits never show a ping
  add({"connected exit", exitUp, ProfileKind::exit, true, "1 ч 01 мин · 203.0.113.7", std::nullopt,
       "Подключено", "1 h 01 min · 203.0.113.7", std::nullopt, "Connected", StatusTone::good});
  // An uptime of 30 s has no whole minute yet and is put in words. The ping of 12.4 is shown as
  // 12.
  SessionSnapshot internalUp = session(ConnectionStatus::connected);
  internalUp.connectedSince = secondsFromNow(-30);
  internalUp.ping = PingState::reply(12.4);
  internalUp.externalIPv4 = address("203.0.113.7");  // only exits show it
  add({"connected internal with ping", internalUp, ProfileKind::internal, true,
       "меньше минуты · 12 мс", std::nullopt, "Подключено", "less than a minute · 12 ms",
       std::nullopt, "Connected", StatusTone::good});
  // The same session with the ping display off loses the ping and keeps the uptime.
  add({"connected internal, ping display off", internalUp, ProfileKind::internal, false,
       "меньше минуты", std::nullopt, "Подключено", "less than a minute", std::nullopt, "Connected",
       StatusTone::good});
  // The ping is asked for but the session has none, nor a start time, so there is nothing to join
  // and the metrics are absent.
  SessionSnapshot hiddenPing = session(ConnectionStatus::connected);
  add({"connected without facts", hiddenPing, ProfileKind::internal, true, std::nullopt,
       std::nullopt, "Подключено", std::nullopt, std::nullopt, "Connected", StatusTone::good});
  // Silence changes the status text, note and tone, while the metrics and the status value stay
  // those of a live connection.
  SessionSnapshot silent = internalUp;
  silent.silenceNote = "Шлюз принял вход, но молчит.";
  add({"connected, gateway silent", silent, ProfileKind::internal, true, "меньше минуты · 12 мс",
       "Шлюз принял вход, но молчит.", "Шлюз молчит", "less than a minute · 12 ms",
       "Шлюз принял вход, но молчит.", "The gateway is silent", StatusTone::progress});

  // Without a detail the row brings its own advice in the current language. The next case shows
  // the daemon's detail taking its place in both languages.
  SessionSnapshot refused = session(ConnectionStatus::authFailed);
  add({"sign-in refused, no detail", refused, ProfileKind::internal, true, std::nullopt,
       "Шлюз не принял логин или пароль. Исправьте профиль и включите подключение снова.",
       "Ошибка входа", std::nullopt,
       "The gateway did not accept the username or password. Fix the profile and turn the "
       "connection on again.",
       "Sign-in error", StatusTone::failure});
  refused.detail = "неверный пароль";
  add({"sign-in refused with detail", refused, ProfileKind::internal, true, std::nullopt,
       "неверный пароль", "Ошибка входа", std::nullopt, "неверный пароль", "Sign-in error",
       StatusTone::failure});
  // Reconnecting cannot solve a conflict, so the tone is failure and the note tells the user what
  // to do even when the daemon sends no detail.
  SessionSnapshot conflict = session(ConnectionStatus::foreignVPNConflict);
  add({"conflict, no detail", conflict, ProfileKind::internal, true, std::nullopt,
       "Сессия FortiGate не может выйти мимо другого VPN, переподключение это не починит. "
       "Выключите у того VPN режим "
       "«весь трафик» или сам VPN и включите подключение снова.",
       "Конфликт с чужим VPN", std::nullopt,
       "The FortiGate session cannot get out around another VPN, and reconnecting will not fix it. "
       "Turn off that VPN’s "
       "“all traffic” mode or the VPN itself, then turn the connection on again.",
       "Conflict with another VPN", StatusTone::failure});
  // Here the advice wins over the detail, unlike a refused sign-in, because the user has to be led
  // to the place where the fingerprint can be compared.
  SessionSnapshot untrusted = session(ConnectionStatus::certificateUntrusted);
  untrusted.detail = "SHA-256: ab";
  add({"untrusted certificate ignores the detail", untrusted, ProfileKind::internal, true,
       std::nullopt,
       "Шлюз ответил сертификатом, которому нет доверия. Откройте подключение, сверьте отпечаток в "
       "разделе «Сертификат "
       "шлюза» и, если он ваш, нажмите «Доверять этому сертификату».",
       "Сертификат не принят", std::nullopt,
       "The gateway answered with a certificate that is not trusted. Open the connection, check "
       "the fingerprint in the "
       "“Gateway certificate” section and, if it is yours, click “Trust this certificate”.",
       "Certificate not accepted", StatusTone::failure});

  // The pause has no end time, so the metrics say it lasts until turned on by hand. The device's
  // name reaches the row through the detail, which becomes the note.
  SessionSnapshot paused = session(ConnectionStatus::paused);
  paused.pause = GatewayPause{"ноутбук", std::nullopt, true};
  paused.detail = "Шлюз отдан устройству «ноутбук» до ручного включения.";
  add({"paused by hand", paused, ProfileKind::internal, true, "до ручного включения",
       "Шлюз отдан устройству «ноутбук» до ручного включения.", "Пауза", "until turned on manually",
       "Шлюз отдан устройству «ноутбук» до ручного включения.", "Paused", StatusTone::idle});
  // The end falls at 23:13:20, and the seconds are dropped. The same moment reads as 23:13 in
  // Russian and 11:13 PM in English.
  SessionSnapshot pausedUntil = session(ConnectionStatus::paused);
  pausedUntil.pause =
      GatewayPause{std::nullopt, fromSecondsSince1970(1700000000 + 3600), false};  // 23:13 UTC
  add({"paused until a time today", pausedUntil, ProfileKind::internal, true, "до 23:13",
       std::nullopt, "Пауза", "until 11:13 PM", std::nullopt, "Paused", StatusTone::idle});
  // A paused status without a pause record must not be taken for a pause without an end, so no
  // metrics appear.
  SessionSnapshot pausedBare = session(ConnectionStatus::paused);
  add({"paused without pause record", pausedBare, ProfileKind::internal, true, std::nullopt,
       std::nullopt, "Пауза", std::nullopt, std::nullopt, "Paused", StatusTone::idle});
  return result;
}

TEST(ConnectionRow, FactsNotesAndTonesByStatus) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A lambda, so that the row is built anew inside each language scope; a row built once would
    // keep the texts of its first language.
    auto make = [&] {
      return ConnectionRow::make(c.state.id, c.kind, "t", std::nullopt, &c.state, kNow, c.showPing,
                                 TimeZone::utc());
    };
    {
      LanguageScope russian(AppLanguage::ru);
      const ConnectionRow row = make();
      EXPECT_EQ(row.metrics, c.metrics);
      EXPECT_EQ(row.note, c.note);
      EXPECT_EQ(row.statusText, c.statusText);
      EXPECT_EQ(row.status, c.state.status);
      EXPECT_EQ(row.isOn, c.state.enabled);
      // Computed from the state and not stored in the table: a silence note counts just together
      // with the connected status.
      EXPECT_EQ(row.gatewaySilent,
                c.state.silenceNote.has_value() && c.state.status == ConnectionStatus::connected);
      EXPECT_EQ(row.tone(), c.tone);
    }
    {
      // The fields that hold no text were checked in the Russian pass, so this one compares the
      // translated ones.
      LanguageScope english(AppLanguage::en);
      const ConnectionRow row = make();
      EXPECT_EQ(row.metrics, c.englishMetrics);
      EXPECT_EQ(row.note, c.englishNote);
      EXPECT_EQ(row.statusText, c.englishStatusText);
    }
  }
}

// A note left over from an earlier connection must not leak into a new attempt: the flag, the
// status text and the note all ignore it.
TEST(ConnectionRow, ASilenceNoteCountsOnlyWhileConnected) {
  LanguageScope russian(AppLanguage::ru);
  SessionSnapshot connecting = session(ConnectionStatus::connecting);
  connecting.silenceNote = "старая заметка";
  const ConnectionRow row = internalRow(&connecting);
  EXPECT_FALSE(row.gatewaySilent);
  EXPECT_EQ(row.statusText, "Подключение");
  EXPECT_EQ(row.note, std::nullopt);
}

TEST(StatusTone, TextValues) {
  EXPECT_EQ(nameOf(StatusTone::idle), "idle");
  EXPECT_EQ(nameOf(StatusTone::progress), "progress");
  EXPECT_EQ(nameOf(StatusTone::good), "good");
  EXPECT_EQ(nameOf(StatusTone::failure), "failure");
  // The lookup by name is case-sensitive, so "Good" does not match "good".
  EXPECT_EQ(enumFromName<StatusTone>("Good"), std::nullopt);
}

// Each variant differs from the base row in one field, so a field left out of the comparison or
// the hash shows up as an equal row or a repeated hash. A new field in ConnectionRow needs its own
// variant here and a larger count.
TEST(ConnectionRow, EqualityAndHashCoverEveryField) {
  LanguageScope russian(AppLanguage::ru);
  const SessionSnapshot up = session(ConnectionStatus::connected);
  const ConnectionRow row = internalRow(&up);
  std::vector<ConnectionRow> variants(10, row);
  variants[0].id = kExitID;
  variants[1].kind = ProfileKind::exit;
  variants[2].title = "другое";
  variants[3].flag = "🇳🇱";
  // The base row is on, since session() enables by default, so false is a real change.
  variants[4].isOn = false;
  variants[5].status = ConnectionStatus::paused;
  variants[6].statusText = "x";
  variants[7].metrics = "x";
  variants[8].note = "x";
  variants[9].gatewaySilent = true;
  std::unordered_set<std::size_t> hashes{std::hash<ConnectionRow>{}(row)};
  for (const ConnectionRow& variant : variants) {
    EXPECT_NE(variant, row);
    hashes.insert(std::hash<ConnectionRow>{}(variant));
  }
  // The base row and ten variants give 11 hashes when all differ; a single collision makes the set
  // smaller.
  EXPECT_EQ(hashes.size(), variants.size() + 1);
  // Building again from the same session must give an equal row.
  EXPECT_EQ(internalRow(&up), row);
}

}  // namespace
}  // namespace pelorin::connection_row_test
