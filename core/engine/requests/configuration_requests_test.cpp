// The configuration requests in virtual time over the fakes: what a change
// of settings does to the running sessions, the enabled set, the pauses and
// the files, and that a refused request changes nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/base/text_joining.h"
#include "core/validation/configuration_validator.h"
#include "testlab/engine/direct_domains_test_access.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"
#include "testlab/test_files.h"

namespace pelorin::configuration_requests_test {
namespace {

using testlab::readWholeFile;
using testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;
using C = ScenarioConnections;

// Each test starts with the scenario's configuration and secrets already installed and nothing
// enabled.
struct ConfigurationRequests : testlab::EngineScenario {
  void SetUp() override {
    bootstrap();
    install();
  }
};

// Seven internal connections without a host or login give more problems
// than the answer shows.
PelorinConfiguration withSevenBrokenProfiles() {
  // The scenario's own connections stay in front, so the problems come from the seven appended
  // ones.
  PelorinConfiguration configuration = C::configuration();
  for (int index = 0; index < 7; ++index) {
    InternalProfile broken = InternalProfile::makeNew();
    broken.name = "Сломанный " + std::to_string(index);
    configuration.profiles.push_back(broken);
  }
  return configuration;
}

// One refusal for each of the three requests, all run against the same engine with one session
// starting, so that any side effect would show in the state, the files or the records.
TEST_F(ConfigurationRequests, RefusedRequestsAnswerTheProblemsAndChangeNothing) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  // The answer shows the first five problems, one a line.
  auto shown = [](const std::vector<ConfigurationValidator::Problem>& problems) {
    // The expected text is built here from the validator's own list, not with the engine's helper,
    // so a change of the limit or of the separator makes the test fail.
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < problems.size() && index < 5; ++index)
      lines.push_back(problems[index].text());
    return joinText(lines, "\n");
  };
  const PelorinConfiguration broken = withSevenBrokenProfiles();
  const auto brokenProblems = ConfigurationValidator::problems(broken, std::nullopt, false);
  // More than five problems are a precondition: with fewer, the cut would not be exercised.
  ASSERT_GT(brokenProblems.size(), 5u);
  const std::string brokenText = shown(brokenProblems);
  // Five lines joined by a line break contain four breaks, and none at the end.
  ASSERT_EQ(std::count(brokenText.begin(), brokenText.end(), '\n'), 4);

  // Passwords and keys that come with a configuration meet the same limits.
  SecretsBundle badPreshared = C::secrets();
  // Three blanks are neither empty, which is allowed, nor a key of 44 characters.
  badPreshared.exits[C::exitNL].presharedKey = "   ";
  SecretsBundle longPassword = C::secrets();
  // One byte over the limit of 256.
  longPassword.internals[C::branch].password = std::string(257, 'x');

  struct Case {
    const char* name;
    HelperRequest request;
    std::string text;
  };
  // Apply carries no secrets of its own, so its case breaks the configuration; the other two send
  // a valid configuration with one bad secret each.
  const std::vector<Case> cases{
      {"apply", HelperRequest{HelperRequest::ApplyConfiguration{broken}}, brokenText},
      {"stage with a bad preshared key",
       HelperRequest{HelperRequest::StageRemote{C::configuration(), badPreshared}},
       "Выход «Амстердам»: Общий ключ — 44 символа base64 или пусто"},
      {"replace with a password too long",
       HelperRequest{HelperRequest::ReplaceAll{C::configuration(), longPassword}},
       "Подключение «Филиал»: Пароль длиннее 256 байт: openfortivpn его обрежет"},
  };
  // Taken after the connection was enabled, so the comparison covers a state file that differs
  // from the freshly installed one.
  const std::string stateBefore = readWholeFile(stateFile("state.json"));
  const std::string secretsBefore = readWholeFile(stateFile("secrets"));
  // The generation is the measure of restarts: if a refused request restarted the session, this
  // number would move.
  const std::int64_t generationBefore = *generation(C::office);
  const std::size_t recordsBefore = records().size();
  // The cases share one engine without a reset, so each also depends on the one before having left
  // nothing behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request(c.request), HelperResponse::failure(c.text));
    EXPECT_EQ(configuration(), C::configuration());
    EXPECT_EQ(secrets(), C::secrets());
    EXPECT_EQ(enabled(), std::set<UUID>{C::office});
    EXPECT_EQ(readWholeFile(stateFile("state.json")), stateBefore);
    EXPECT_EQ(readWholeFile(stateFile("secrets")), secretsBefore);
    EXPECT_EQ(generation(C::office), generationBefore);
    // The session is neither stopped nor pushed on by the refused request.
    EXPECT_EQ(phase(C::office), SessionPhase::starting);
    EXPECT_EQ(records().size(), recordsBefore);
  }
}

// Two steps on the same running sessions: first changes that must pass without a restart, then one
// connection parameter on each side.
TEST_F(ConfigurationRequests, AConnectionParameterRestartsARunningSessionOnceAndANameDoesNot) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  const std::int64_t office = *generation(C::office);
  const std::int64_t exit = *generation(C::exitNL);

  PelorinConfiguration renamed = C::configuration();
  renamed.profiles[0].name = "Офис 2";
  // The DNS servers are changed along with the names, because they too are taken over without a
  // restart.
  renamed.profiles[0].dnsServer = "10.10.0.53";
  renamed.exits[0].name = "Амстердам 2";
  renamed.exits[0].dnsServers = {"9.9.9.9"};
  ASSERT_EQ(apply(renamed), HelperResponse::ok());
  EXPECT_TRUE(records("Настройки").empty());
  EXPECT_EQ(generation(C::office), office);
  EXPECT_EQ(generation(C::exitNL), exit);
  // No restart does not mean no change: the session must hold the new profile all the same.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::internals(e).at(C::office).profile; }),
            renamed.profiles[0]);

  // Built on the renamed configuration, so the ports are the only difference to what is in force.
  PelorinConfiguration moved = renamed;
  moved.profiles[0].port = 4443;
  moved.exits[0].endpointPort = 51821;
  ASSERT_EQ(apply(moved), HelperResponse::ok());
  std::vector<WatchdogRecord> settings = records("Настройки");
  // One record for each restarted session, internal first, because applyConfiguration updates the
  // internal sessions before the exit.
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].profileID, C::office);
  EXPECT_EQ(settings[0].profileName, "Офис 2");
  EXPECT_EQ(settings[0].result, "изменены параметры подключения");
  EXPECT_EQ(settings[0].action, "жёсткий перезапуск");
  EXPECT_EQ(settings[1].profileID, C::exitNL);
  EXPECT_EQ(settings[1].result, "изменены параметры выхода");
  // Exactly one more: the session was restarted by the update and then left alone by the step that
  // starts what should run.
  EXPECT_EQ(generation(C::office), office + 1);
  EXPECT_EQ(generation(C::exitNL), exit + 1);
  EXPECT_EQ(status(C::office), ConnectionStatus::connecting);
}

// Covers the relay branch of updateExitSession, where the servers change but the exit goes on.
TEST_F(ConfigurationRequests, NewExitDNSServersRepointTheRelayWithoutARestart) {
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  // The state is set by hand, as the branch needs three things at once: system settings applied, a
  // mode other than direct, and a tunnel with a name.
  onQueue([](TunnelEngine& e) {
    ExitSession& exit = *e.exitSessions().current();
    exit.systemApplied = true;
    exit.dnsMode = ExitDNSMode::relay;
    testlab::nameTunnel(exit, "pelorin-wg");
    e.exitSessions().exitDNSRunning() = true;
    return 0;
  });
  const std::int64_t exit = *generation(C::exitNL);
  PelorinConfiguration changed = C::configuration();
  changed.exits[0].dnsServers = {"9.9.9.9"};
  ASSERT_EQ(apply(changed), HelperResponse::ok());
  // The relay is told the new servers (the last word is what holds).
  ASSERT_FALSE(lab.dns->upstreams().empty());
  // The last entry is compared, not the count, as the DNS pass at the end of the request may speak
  // to the relay as well.
  EXPECT_EQ(lab.dns->upstreams().back(),
            (DNSUpstream{{*IPv4Address::parse("9.9.9.9")}, "pelorin-wg", 53}));
  // The same generation shows that the exit was not restarted on the way.
  EXPECT_EQ(generation(C::exitNL), exit);
}

// A domain that stays keeps what was found for it, one that goes takes its resolution and its
// subdomains with it.
TEST_F(ConfigurationRequests, ANewDirectListForgetsTheResolutionsOfDomainsItNoLongerHas) {
  const DomainName kept = *DomainName::parse("kept.example");
  const DomainName dropped = *DomainName::parse("dropped.example");
  PelorinConfiguration listed = C::configuration();
  // The spelling with a capital is deliberate: the list is text as typed, while the resolutions
  // are keyed by the parsed name.
  listed.directList.domains = {"Kept.example", "dropped.example"};
  ASSERT_EQ(apply(listed), HelperResponse::ok());
  onQueue([&](TunnelEngine& e) {
    // Empty resolutions are enough, since only the keys decide what is kept.
    DirectDomainsTestAccess::resolutions(e.directDomains()) = {{kept, {}}, {dropped, {}}};
    // Each subdomain names the domain it was found under, and it is by this parent that it stays
    // or goes.
    DirectDomainsTestAccess::subdomains(e.directDomains())
        .emplace(*DomainName::parse("www.kept.example"), DirectSubdomain{kept, {}, {}});
    DirectDomainsTestAccess::subdomains(e.directDomains())
        .emplace(*DomainName::parse("www.dropped.example"), DirectSubdomain{dropped, {}, {}});
    return 0;
  });
  PelorinConfiguration fewer = listed;
  // The same domain in yet another spelling. A comparison of the raw text would take it for a new
  // one and drop its resolution.
  fewer.directList.domains = {"KEPT.example"};
  ASSERT_EQ(apply(fewer), HelperResponse::ok());
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return e.directDomains().resolutions().size(); }), 1u);
  EXPECT_TRUE(
      onQueue([&](TunnelEngine& e) { return e.directDomains().resolutions().contains(kept); }));
  // Only the subdomain under the kept parent is left.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return e.directDomains().subdomains().size(); }), 1u);
  // The published name is the parsed, lower-case form and not the spelling of the last request.
  EXPECT_EQ(engine->publishedSnapshot().directDomains.at(0).name, "kept.example");
}

// A domain that only a deleted set held leaves the published list with the
// set, resolved or not.
TEST_F(ConfigurationRequests, ADeletedSetsDomainsLeaveThePublishedList) {
  // Of the two domains in the set only this one gets a resolution below, so the list has to lose
  // both a resolved and an unresolved entry.
  const DomainName held = *DomainName::parse("example.org");
  PelorinConfiguration withSet = C::configuration();
  OwnDirectSet set;
  set.id = *UUID::parse("00000000-0000-4000-8000-0000000000D1");
  set.name = "Мои записи";
  set.entries = {DirectEntry{"example.org", ""}, DirectEntry{"kept.example", ""}};
  withSet.direct.ownSets = {set};
  ASSERT_EQ(apply(withSet), HelperResponse::ok());
  // Both entries must be published first, or the empty list at the end would prove nothing.
  ASSERT_EQ(engine->publishedSnapshot().directDomains.size(), 2u);
  onQueue([&](TunnelEngine& e) {
    DirectDomainsTestAccess::resolutions(e.directDomains()) = {{held, {}}};
    return 0;
  });
  PelorinConfiguration without = withSet;
  // The set was the only source of either domain, so nothing else can hold them in the list.
  without.direct.ownSets.clear();
  ASSERT_EQ(apply(without), HelperResponse::ok());
  EXPECT_TRUE(engine->publishedSnapshot().directDomains.empty());
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return e.directDomains().resolutions().empty(); }));
}

// Two idle sessions receive the same kind of change: the one with a failure status stays as it is,
// the one without is started.
TEST_F(ConfigurationRequests, SessionsInAFailureStatusAreLeftAloneAndIdleOnesStart) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  onQueue([](TunnelEngine& e) {
    // An untrusted certificate halts the session: it waits idle with its cause.
    testlab::reachPhase(Access::internals(e).at(C::office), SessionPhase::idle,
                        ConnectionStatus::certificateUntrusted);
    // Idle with no cause of failure, which is what startWhatShouldRun looks for.
    Access::internals(e).at(C::branch).enter(InternalIdle{});
    return 0;
  });
  const std::int64_t office = *generation(C::office);
  PelorinConfiguration moved = C::configuration();
  moved.profiles[0].port = 4443;
  moved.profiles[1].port = 4443;
  ASSERT_EQ(apply(moved), HelperResponse::ok());
  // Neither session was running, so there is no restart to report, although the ports changed.
  EXPECT_TRUE(records("Настройки").empty());
  // The failed session was not started by the last step either; its cause stays visible to the
  // user.
  EXPECT_EQ(generation(C::office), office);
  EXPECT_EQ(status(C::office), ConnectionStatus::certificateUntrusted);
  // The new port took the branch's password with it: the session starts as
  // soon as the password comes again.
  EXPECT_EQ(phase(C::branch), SessionPhase::waitingSecrets);
  // The password that was stored is sent again, this time meant for the new port.
  ASSERT_EQ(request(HelperRequest{HelperRequest::UpdateSecrets{{SecretsChange{
                SecretsChange::Internal{C::branch, C::secrets().internals.at(C::branch)}}}}}),
            HelperResponse::ok());
  EXPECT_EQ(phase(C::branch), SessionPhase::starting);
}

// Removal has to reach the session, the enabled set, the secrets in memory and the file.
TEST_F(ConfigurationRequests, ARemovedConnectionIsStoppedForgottenAndLosesItsSecrets) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  PelorinConfiguration without = C::configuration();
  // The first connection of the scenario is the office, the one that is enabled.
  without.profiles.erase(without.profiles.begin());
  ASSERT_EQ(apply(without), HelperResponse::ok());
  // No phase at all means that the session is gone, as opposed to being idle.
  EXPECT_FALSE(phase(C::office));
  EXPECT_TRUE(enabled().empty());
  EXPECT_FALSE(secrets().internals.contains(C::office));
  // Searches the raw file for the id, so a leftover entry would be found even if its password were
  // blank.
  EXPECT_EQ(readWholeFile(stateFile("secrets")).find(C::office.text()), std::string::npos);
  EXPECT_EQ(lab.logs->redactions().size(), 3u);  // the other password and two keys
}

// Two enabled exits are a state the engine has to reduce to one when a configuration is applied.
TEST_F(ConfigurationRequests, OnlyTheFirstEnabledExitStays) {
  // Without a physical network no tunnel starts: the sessions wait for their retry.
  lab.network->setPhysical(std::nullopt);
  ASSERT_EQ(setEnabled(C::exitDE, true), HelperResponse::ok());
  onQueue([](TunnelEngine& e) {
    // Put into the set directly, next to the exit that was enabled by a request, so that both are
    // there when the configuration arrives.
    Access::enabledIDs(e).insert(C::exitNL);
    return 0;
  });
  ASSERT_EQ(apply(C::configuration()), HelperResponse::ok());
  // The exit enabled second remains, and it is the first in the configuration: the order in which
  // they were turned on does not decide.
  EXPECT_EQ(enabled(), std::set<UUID>{C::exitNL});
  // The session changed hands too: the old one was stopped because its exit is no longer enabled,
  // and a new one was made for the exit that stays.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return e.exitSessions().current()->id; }), C::exitNL);
  // Without a physical network the exit start fails and waits for its retry.
  EXPECT_EQ(phase(C::exitNL), SessionPhase::waitingRetry);
}

// The configuration lifts the pause, and the session has to go on by itself in the same request.
TEST_F(ConfigurationRequests, TurningOneDeviceOffResumesAPausedSession) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  onQueue([](TunnelEngine& e) {
    GatewayPause pause;
    pause.manual = true;
    // The pause is stored in two places and the test needs both: the entry in the map yields the
    // lifted pause, the phase of the session makes the update act on it.
    Access::gatewayPauses(e)[C::office] = pause;
    InternalSession& session = Access::internals(e).at(C::office);
    // A pause halts the session first.
    session.enter(InternalIdle{});
    session.enter(InternalPaused{pause, std::nullopt});
    return 0;
  });
  PelorinConfiguration shared = C::configuration();
  // The only change, and not a connection parameter, so the start below can come only from the
  // lifted pause.
  shared.profiles[0].singleDevice = false;
  ASSERT_EQ(apply(shared), HelperResponse::ok());
  std::vector<WatchdogRecord> paused = records("Пауза");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].result, "снята галочка «одно устройство на логин»");
  EXPECT_EQ(paused[0].action, "подключаемся");
  // Started within the request; the later step then finds it starting and leaves it.
  EXPECT_EQ(phase(C::office), SessionPhase::starting);
  EXPECT_EQ(status(C::office), ConnectionStatus::connecting);
  // The entry is gone as well, so the old pause cannot hold the session again.
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::gatewayPauses(e).empty(); }));
}

// An import with one exit fewer and one password too many, sent while an internal session and an
// exit are on.
TEST_F(ConfigurationRequests, ReplaceAllReportsItsCountsAndTurnsEverythingOff) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  PelorinConfiguration imported = C::configuration();
  // Takes away the last exit but leaves its key in the bundle, so the request carries a key
  // without an exit.
  imported.exits.pop_back();
  SecretsBundle carried = C::secrets();
  // An id that no connection has; the import must not store its password.
  carried.internals[*UUID::parse("99999999-9999-4999-8999-999999999999")].password = "stray";
  ASSERT_EQ(request(HelperRequest{HelperRequest::ReplaceAll{imported, carried}}),
            HelperResponse::ok());

  std::vector<WatchdogRecord> import = records("Импорт");
  ASSERT_EQ(import.size(), 2u);  // the scenario's own install, then this one
  // The counts are those after the import: two connections and the one exit that was left.
  EXPECT_EQ(import[1].result, "настройки заменены: 2 подключений, 1 выходов");
  EXPECT_EQ(import[1].action, "все подключения выключены");
  // The record has no connection, and its name is then shown as a dash.
  EXPECT_EQ(import[1].profileName, "—");
  EXPECT_TRUE(enabled().empty());
  // True if either session still existed, so both must be gone and not merely stopped.
  EXPECT_FALSE(phase(C::office) || phase(C::exitNL));
  // The passwords of the two connections, without the stray third.
  EXPECT_EQ(secrets().internals.size(), 2u);
  // The exit is no longer configured, so its key was dropped although the import brought it.
  EXPECT_FALSE(secrets().exits.contains(C::exitDE));
}

// An import tolerates gaps that applyConfiguration does not; they show only when the connection is
// turned on.
TEST_F(ConfigurationRequests, ReplaceAllTakesConnectionsThatLackTheirPasswordOrKey) {
  // What an exported settings file may hold: a synced exit whose key stayed
  // on another computer, a connection whose password was never saved.
  SecretsBundle partial = C::secrets();
  // The two gaps differ in form: here the entry exists with an empty key, on the next line the
  // whole entry is missing. Both must pass.
  partial.exits[C::exitDE].privateKey = "";
  partial.internals.erase(C::branch);
  ASSERT_EQ(request(HelperRequest{HelperRequest::ReplaceAll{C::configuration(), partial}}),
            HelperResponse::ok());
  EXPECT_EQ(configuration(), C::configuration());
  EXPECT_FALSE(secrets().internals.contains(C::branch));
  // Turning it on succeeds as a request; the missing key puts the session into waiting and is not
  // an error.
  EXPECT_EQ(setEnabled(C::exitDE, true), HelperResponse::ok());
  EXPECT_EQ(phase(C::exitDE), SessionPhase::waitingSecrets);
}

// The same change of port is staged for a connection in use and for one that is not.
TEST_F(ConfigurationRequests, StagedChangesLeaveRunningSessionsOnTheirOldSettings) {
  ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
  PelorinConfiguration staged = C::configuration();
  staged.profiles[0].port = 4443;  // running: stays on its old settings
  staged.profiles[1].port = 4443;  // not running: takes the new ones
  SecretsBundle stagedSecrets = C::secrets();
  // Read before the request, to tell a session left alone from one restarted on the same port.
  const std::int64_t office = *generation(C::office);
  ASSERT_EQ(request(HelperRequest{HelperRequest::StageRemote{staged, stagedSecrets}}),
            HelperResponse::ok());
  EXPECT_EQ(generation(C::office), office);
  // The session's own profile is asked, not the configuration: the two differ on purpose until the
  // next apply.
  EXPECT_EQ(
      onQueue([](TunnelEngine& e) { return Access::internals(e).at(C::office).profile.port; }),
      10443);
  // Only the office is listed; the other connection has no running session that could lag behind.
  EXPECT_EQ(engine->publishedSnapshot().staleProfiles, std::vector<UUID>{C::office});
  // The configuration itself is already the new one.
  EXPECT_EQ(configuration().profiles[0].port, 4443);
  EXPECT_TRUE(records("Настройки").empty());

  // The next applied configuration restarts it on the new settings.
  ASSERT_EQ(apply(staged), HelperResponse::ok());
  // The configuration sent here equals the one in force, and the session is restarted nonetheless,
  // because the update compares with the profile the session holds: port 10443 there against 4443
  // in the request.
  EXPECT_EQ(generation(C::office), office + 1);
  EXPECT_TRUE(engine->publishedSnapshot().staleProfiles.empty());
}

// The configuration stays the same in this test; only the arrival of the password makes the
// difference.
TEST_F(ConfigurationRequests, StagedSecretsStartASessionThatWaitedForThem) {
  // Takes the installed password away first, so that enabling the connection leads into waiting.
  ASSERT_EQ(request(HelperRequest{
                HelperRequest::UpdateSecrets{{SecretsChange{SecretsChange::Remove{C::branch}}}}}),
            HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  ASSERT_EQ(phase(C::branch), SessionPhase::waitingSecrets);
  ASSERT_EQ(request(HelperRequest{HelperRequest::StageRemote{C::configuration(), C::secrets()}}),
            HelperResponse::ok());
  // Started by the staging itself, without another request to enable it.
  EXPECT_EQ(phase(C::branch), SessionPhase::starting);
}

// A stored password or key goes only where it went before.
TEST_F(ConfigurationRequests, AChangeOfWhereASecretGoesDropsItAndOtherChangesKeepIt) {
  struct Case {
    const char* name;
    std::function<void(PelorinConfiguration&)> change;
    // The connection whose secret must go, internal or exit; empty when the change must leave all
    // secrets in place.
    std::optional<UUID> dropped;
  };
  // The first three changes touch no field that decides where a secret goes; each of the others
  // changes exactly one such field, so a field missing from the comparison fails under its own
  // name.
  const std::vector<Case> cases{
      {"name", [](PelorinConfiguration& c) { c.profiles[0].name = "Офис 2"; }, std::nullopt},
      {"domains", [](PelorinConfiguration& c) { c.profiles[0].domains = {"x.example"}; },
       std::nullopt},
      {"exit name", [](PelorinConfiguration& c) { c.exits[0].name = "NL"; }, std::nullopt},
      {"host", [](PelorinConfiguration& c) { c.profiles[0].host = "198.51.100.66"; }, C::office},
      {"port", [](PelorinConfiguration& c) { c.profiles[0].port = 443; }, C::office},
      {"username", [](PelorinConfiguration& c) { c.profiles[0].username = "bob"; }, C::office},
      {"realm", [](PelorinConfiguration& c) { c.profiles[0].realm = "staff"; }, C::office},
      {"certificates",
       [](PelorinConfiguration& c) { c.profiles[0].trustedCertificates = {std::string(64, 'a')}; },
       C::office},
      {"exit host", [](PelorinConfiguration& c) { c.exits[0].endpointHost = "203.0.113.66"; },
       C::exitNL},
      {"exit port", [](PelorinConfiguration& c) { c.exits[0].endpointPort = 443; }, C::exitNL},
      {"exit server key",
       [](PelorinConfiguration& c) {
         c.exits[0].serverPublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
       },
       C::exitNL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings back the scenario's configuration and secrets before each case, so a secret dropped
    // by one case is there again for the next.
    install();
    PelorinConfiguration changed = C::configuration();
    c.change(changed);
    ASSERT_EQ(apply(changed), HelperResponse::ok());
    SecretsBundle expected = C::secrets();
    // The id is erased from both maps because the case does not say which kind it is; erasing an
    // absent key does nothing.
    if (c.dropped) {
      expected.internals.erase(*c.dropped);
      expected.exits.erase(*c.dropped);
    }
    // The whole bundle is compared, which also shows that the secrets of the untouched connections
    // stayed.
    EXPECT_EQ(secrets(), expected);
    const std::string stored = readWholeFile(stateFile("secrets"));
    // Both sides are yes or no: the password is absent from the file exactly when the office is
    // the one dropped. With no dropped connection the right side is false, so the password must be
    // there.
    EXPECT_EQ(stored.find("office-password") == std::string::npos, c.dropped == C::office);
    // The published snapshot has to name the office as missing its secret in the same cases, and
    // in no others.
    const std::vector<UUID> missing = engine->publishedSnapshot().missingSecrets;
    EXPECT_EQ(std::find(missing.begin(), missing.end(), C::office) != missing.end(),
              c.dropped == C::office);
  }
}

// The office moves to another host and the import has no password for it; the one stored before
// must not be carried over.
TEST_F(ConfigurationRequests, AnImportKeepsOnlyTheSecretsItBrings) {
  PelorinConfiguration moved = C::configuration();
  moved.profiles[0].host = "198.51.100.66";
  SecretsBundle brought = C::secrets();
  brought.internals.erase(C::office);
  ASSERT_EQ(request(HelperRequest{HelperRequest::ReplaceAll{moved, brought}}),
            HelperResponse::ok());
  // Equal to the bundle as sent: all its entries belong to configured connections, so none is
  // filtered out and none is added from before.
  EXPECT_EQ(secrets(), brought);
  // The old password must be gone from the file too, not only from memory.
  EXPECT_EQ(readWholeFile(stateFile("secrets")).find("office-password"), std::string::npos);
}

}  // namespace
}  // namespace pelorin::configuration_requests_test
