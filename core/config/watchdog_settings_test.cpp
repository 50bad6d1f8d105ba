/*
 * Tests the watchdog settings together with the check switches, per-connection overrides and check
 * texts they rest on. Cases decode short JSON texts or set switches directly, then compare
 * effective values or compact output. A recurring point is the difference between what is stored
 * and what takes effect: a check can have no stored switch and still be on, or a stored one that
 * changes nothing.
 */
#include "core/config/watchdog_settings.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/json_text.h"

namespace pelorin::watchdog_settings_test {
namespace {

template <typename T>
T read(std::string_view text) {
  return testlab::decodeJSONText<T>(text, JSONDates::secondsSince2001);
}

template <typename T>
std::string write(const T& value) {
  return writeCompactJSON(value.toJSON(JSONDates::secondsSince2001));
}

TEST(WatchdogSettings, EmptyObjectAndNullsTakeTheDefaults) {
  for (const char* text :
       {"{}", R"({"periodSeconds": null, "pingPeriodSeconds": null, "recoveryAction": null,
                                    "checks": null, "showPing": null})"}) {
    auto settings = read<WatchdogSettings>(text);
    EXPECT_EQ(settings.periodSeconds, 15);
    EXPECT_EQ(settings.pingPeriodSeconds, 5);
    EXPECT_EQ(settings.recoveryAction, RecoveryAction::soft);
    // Nothing was stored, so values() is empty, yet effective() still answers with the built-in
    // default, which is off for tcpProbe.
    EXPECT_TRUE(settings.checks.values().empty());
    EXPECT_FALSE(settings.checks.effective(CheckKind::tcpProbe));
    EXPECT_TRUE(settings.showPing);
  }
}

TEST(WatchdogSettings, KeepsPeriodsUnclampedUntilAsked) {
  auto settings = read<WatchdogSettings>(R"({"periodSeconds": 2})");
  EXPECT_EQ(settings.periodSeconds, 2);
  // The comma in the pattern ends the number, so a written 20 or 25 would not match.
  EXPECT_NE(write(settings).find("\"periodSeconds\":2,"), std::string::npos);
  struct Case {
    std::int64_t period, ping, clampedPeriod, clampedPing;
  };
  // Covers both periods below, above and inside their ranges. The 64-bit extremes must land on the
  // nearest limit like any other value: INT64_MIN gives 5 and INT64_MAX gives 60.
  for (const Case& c :
       {Case{2, 0, 5, 1}, Case{900, 90, 300, 60}, Case{1, 120, 5, 60}, Case{1000, -7, 300, 1},
        Case{15, 5, 15, 5}, Case{INT64_MIN, INT64_MAX, 5, 60}}) {
    WatchdogSettings raw;
    raw.periodSeconds = c.period;
    raw.pingPeriodSeconds = c.ping;
    EXPECT_EQ(raw.clamped().periodSeconds, c.clampedPeriod) << c.period;
    EXPECT_EQ(raw.clamped().pingPeriodSeconds, c.clampedPing) << c.ping;
  }
}

TEST(WatchdogSettings, WrongTypesAndUnknownActionsFail) {
  // Falling back to a default is reserved for absent or null settings keys; a wrong type fails.
  // Inside "checks" even null is refused, as the last text shows.
  for (const char* text :
       {R"({"periodSeconds": "15"})", R"({"recoveryAction": "medium"})", R"({"showPing": 1})",
        R"({"checks": []})", R"({"checks": {"tcpProbe": "on"}})",
        R"({"checks": {"session": null}})"}) {
    EXPECT_THROW(read<WatchdogSettings>(text), JSONDecodeError) << text;
  }
}

TEST(CheckToggles, WritesAllThirteenEffectiveSwitches) {
  CheckToggles toggles;
  // No switch was set, so this is the table of defaults in name order: tcpProbe is off and the
  // other twelve are on.
  EXPECT_EQ(
      write(toggles),
      R"({"authFailure":true,"blackhole":true,"directRoutes":true,"dnsRefresh":true,"exitDNS":true,)"
      R"("process":true,"profileRoutes":true,"resolverFiles":true,"serverRoute":true,"session":true,)"
      R"("tcpProbe":false,"tunnelInterface":true,"tunnelTraffic":true})");
  // A stored false has no effect on authFailure, which is still written as true, whereas blackhole
  // follows its switch.
  toggles.set(CheckKind::authFailure, false);
  toggles.set(CheckKind::blackhole, false);
  JSONValue written = toggles.toJSON(JSONDates::secondsSince2001);
  EXPECT_EQ(written["authFailure"], true);
  EXPECT_EQ(written["blackhole"], false);
}

TEST(CheckToggles, ReadsTheOldNameAndSkipsUnknownChecks) {
  // "management" is read as the old name of session; a name that matches no check is dropped
  // without an error.
  EXPECT_FALSE(read<CheckToggles>(R"({"management": false})").effective(CheckKind::session));
  EXPECT_TRUE(read<CheckToggles>(R"({"nonsense": true})").values().empty());
  // The current name wins over the old one.
  EXPECT_TRUE(read<CheckToggles>(R"({"management": false, "session": true})")
                  .effective(CheckKind::session));
}

TEST(CheckToggles, EqualityAndHashGoByEffectiveSwitches) {
  CheckToggles absent;
  // Both entries agree with the effective defaults: tcpProbe is off anyway, and authFailure stays
  // on despite the false. Hashing the raw entries instead would give equal objects different
  // hashes.
  CheckToggles storedDefault({{CheckKind::tcpProbe, false}, {CheckKind::authFailure, false}});
  EXPECT_EQ(absent, storedDefault);
  EXPECT_EQ(std::hash<CheckToggles>{}(absent), std::hash<CheckToggles>{}(storedDefault));
  CheckToggles changed({{CheckKind::tcpProbe, true}});
  EXPECT_NE(absent, changed);
  WatchdogSettings a;
  WatchdogSettings b;
  b.checks = storedDefault;
  EXPECT_EQ(a, b);
}

TEST(CheckOverrides, ReadWordsLenientlyAndWriteOnlyForcedChecks) {
  // An unknown word such as "maybe" ends up like "inherit", which leaves no entry, so only exitDNS
  // remains.
  auto overrides =
      read<CheckOverrides>(R"({"tcpProbe": "maybe", "blackhole": "inherit", "exitDNS": "off"})");
  EXPECT_EQ(overrides.values(),
            (std::map<CheckKind, CheckOverride>{{CheckKind::exitDNS, CheckOverride::off}}));
  EXPECT_EQ(write(overrides), R"({"exitDNS":"off"})");
  auto legacy =
      read<CheckOverrides>(R"({"management": "off", "tcpProbe": "inherit", "foo": "on"})");
  EXPECT_EQ(write(legacy), R"({"session":"off"})");
  EXPECT_EQ(write(CheckOverrides()), "{}");
  // The leniency covers unknown words only. A boolean in place of a word, or an array in place of
  // the object, throws.
  EXPECT_THROW(read<CheckOverrides>(R"({"session": true})"), JSONDecodeError);
  EXPECT_THROW(read<CheckOverrides>(R"(["session"])"), JSONDecodeError);
}

TEST(CheckOverrides, InheritRemovesTheEntry) {
  // Inheriting is expressed by having no entry, so the constructor keeps one of these two. Setting
  // inherit on a check without an entry changes nothing, and on session it erases the stored one.
  CheckOverrides overrides(
      {{CheckKind::tcpProbe, CheckOverride::inherit}, {CheckKind::session, CheckOverride::on}});
  EXPECT_EQ(overrides.values().size(), 1u);
  // The override comes first and the check second, the reverse of the argument order in
  // CheckToggles::set.
  overrides.set(CheckOverride::inherit, CheckKind::blackhole);
  EXPECT_EQ(overrides.values().size(), 1u);
  overrides.set(CheckOverride::inherit, CheckKind::session);
  EXPECT_TRUE(overrides.empty());
}

TEST(WatchdogSettings, DecidesWhetherACheckRuns) {
  WatchdogSettings settings;
  settings.checks.set(CheckKind::blackhole, false);
  CheckOverrides none;
  CheckOverrides forced({{CheckKind::blackhole, CheckOverride::on},
                         {CheckKind::authFailure, CheckOverride::off},
                         {CheckKind::session, CheckOverride::off}});
  // An override beats the global switch both ways: blackhole is off globally but runs when forced
  // on, and session is on by default but stops when forced off. authFailure runs despite its off
  // override, and process, which has no entry, follows the global switch.
  EXPECT_FALSE(settings.isEnabled(CheckKind::tcpProbe, none));
  EXPECT_FALSE(settings.isEnabled(CheckKind::blackhole, none));
  EXPECT_TRUE(settings.isEnabled(CheckKind::blackhole, forced));
  EXPECT_TRUE(settings.isEnabled(CheckKind::authFailure, forced));
  EXPECT_FALSE(settings.isEnabled(CheckKind::session, forced));
  EXPECT_TRUE(settings.isEnabled(CheckKind::process, forced));
}

TEST(CheckKind, AppliesToTheKindsOfTheTable) {
  int both = 0, internalOnly = 0, exitOnly = 0;
  for (CheckKind check : allCases<CheckKind>()) {
    bool internal = applies(check, ProfileKind::internal);
    bool exit = applies(check, ProfileKind::exit);
    // Each condition adds 0 or 1, so a check lands in at most one counter. The expected 5 + 6 + 2
    // makes 13, which leaves none of the thirteen checks without a kind.
    both += internal && exit;
    internalOnly += internal && !exit;
    exitOnly += exit && !internal;
  }
  EXPECT_EQ(both, 5);
  EXPECT_EQ(internalOnly, 6);
  EXPECT_EQ(exitOnly, 2);
  // Pins both ends of the enumeration order, so adding a check before the first or after the last
  // fails here.
  EXPECT_EQ(nameOf(allCases<CheckKind>().front()), "process");
  EXPECT_EQ(nameOf(allCases<CheckKind>().back()), "authFailure");
}

TEST(CheckKind, TextsDependOnTheKindOnlyWhereTheTableSays) {
  // The expected strings are Russian, so the test selects that language instead of relying on the
  // current one.
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(title(CheckKind::session, ProfileKind::exit), "Рукопожатие WireGuard");
  EXPECT_EQ(title(CheckKind::session, ProfileKind::internal), "Туннель поднялся");
  EXPECT_NE(failureText(CheckKind::session, ProfileKind::exit),
            failureText(CheckKind::session, ProfileKind::internal));
  for (CheckKind check : allCases<CheckKind>()) {
    // Skipped because its failure text was just shown to differ between the kinds; the remaining
    // checks must share one text.
    if (check == CheckKind::session) continue;
    EXPECT_EQ(failureText(check, ProfileKind::exit), failureText(check, ProfileKind::internal))
        << nameOf(check);
  }
  EXPECT_EQ(actionText(CheckKind::resolverFiles), "записать заново");
  // The platform wording differs for resolverFiles and equals the general wording for serverRoute.
  EXPECT_EQ(platformActionText(CheckKind::resolverFiles), "записать настройки DNS заново");
  EXPECT_EQ(platformActionText(CheckKind::serverRoute), actionText(CheckKind::serverRoute));
  EXPECT_EQ(platformDetails(RecoveryAction::routesOnly),
            "Вернуть обход, маршруты и DNS доменов. Процесс не трогать.");
  EXPECT_EQ(platformDetails(RecoveryAction::hard), details(RecoveryAction::hard));
  EXPECT_EQ(title(CheckOverride::inherit), "Как в общих");
}

}  // namespace
}  // namespace pelorin::watchdog_settings_test
