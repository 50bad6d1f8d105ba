// The `updateSecrets` request over the fakes: all changes or none, and which
// sessions a new password or key restarts or starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "testlab/engine/engine_scenario.h"
#include "testlab/test_files.h"

namespace pelorin::secrets_requests_test {
namespace {

using testlab::readWholeFile;
using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

SecretsChange password(const UUID& id, std::string text) {
  return SecretsChange{SecretsChange::Internal{id, InternalSecrets{std::move(text)}}};
}

SecretsChange keys(const UUID& id, std::string privateKey, std::string presharedKey = "") {
  return SecretsChange{
      SecretsChange::Exit{id, ExitSecrets{std::move(privateKey), std::move(presharedKey)}}};
}

SecretsChange removal(const UUID& id) {
  return SecretsChange{SecretsChange::Remove{id}};
}

// Starts each test with one internal connection and one exit enabled, so that a restart of either
// shows in its generation number. A failed assertion in `SetUp` keeps the test body from running.
struct SecretsRequests : testlab::EngineScenario {
  void SetUp() override {
    bootstrap();
    install();
    ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
    ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  }
  // Sends the changes as a whole helper request, so the tests cover the same entry a client uses
  // and not `updateSecrets` alone.
  HelperResponse update(std::vector<SecretsChange> changes) {
    return request(HelperRequest{HelperRequest::UpdateSecrets{std::move(changes)}});
  }
};

// The bad change stands in the middle, last and first, with good ones around it. Code that applied
// changes while checking them would pass the last case and fail the others.
TEST_F(SecretsRequests, OneBadChangeAmongThreeAppliesNone) {
  struct Case {
    const char* name;
    std::vector<SecretsChange> changes;
    std::string text;
  };
  const std::vector<Case> cases{
      {"bad key in the middle",
       {password(C::office, "new-password"), keys(C::exitNL, "not a key"), removal(C::branch)},
       "Приватный ключ WireGuard неверный"},
      {"bad password last",
       {keys(C::exitNL, C::presharedKey()), removal(C::branch), password(C::office, "")},
       "Пароль нельзя передать openfortivpn: он пуст, в нём перевод строки или он длиннее 256 "
       "байт"},
      {"bad preshared key first",
       {keys(C::exitNL, C::privateKey(), " "), password(C::office, "new-password"),
        removal(C::branch)},
       "Общий ключ WireGuard неверный"},
  };
  // Taken once, before the loop, so anything an earlier case let through would also fail the cases
  // after it.
  const std::string fileBefore = readWholeFile(stateFile("secrets"));
  const std::int64_t office = *generation(C::office);
  const std::int64_t exit = *generation(C::exitNL);
  const auto redactions = lab.logs->redactions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update(c.changes), HelperResponse::failure(c.text));
    EXPECT_EQ(secrets(), C::secrets());
    EXPECT_EQ(readWholeFile(stateFile("secrets")), fileBefore);
    EXPECT_EQ(generation(C::office), office);
    EXPECT_EQ(generation(C::exitNL), exit);
    // The refused password must not reach the log's redaction list either.
    EXPECT_EQ(lab.logs->redactions(), redactions);
    EXPECT_TRUE(records("Настройки").empty());
  }
}

// A secrets file the engine may not write over (here: one it cannot read)
// refuses the request whole: nothing changes, in memory or in a session.
TEST_F(SecretsRequests, ASecretsFileThatCannotTakeThemRefusesTheRequestWhole) {
  // Growing the file keeps its text at the front and pads it with zero bytes up to 200,000,000.
  std::filesystem::resize_file(stateFile("secrets"), 200'000'000);
  const std::int64_t office = *generation(C::office);
  HelperResponse answer = update({password(C::office, "changed")});
  ASSERT_TRUE(answer.as<HelperResponse::Failure>()) << answer.name();
  // `rfind` with position 0 matches at the very start or not at all, so this checks the prefix and
  // leaves the reason after it free.
  EXPECT_EQ(answer.as<HelperResponse::Failure>()->message.rfind("Секреты не сохранены: ", 0), 0u)
      << answer.as<HelperResponse::Failure>()->message;
  EXPECT_EQ(secrets(), C::secrets());
  EXPECT_EQ(generation(C::office), office);
  // The unchanged size shows that the refused save did not write over the file.
  EXPECT_EQ(testlab::fileSize(stateFile("secrets")), 200'000'000);
  // Replacing the whole configuration is refused for the same file, and the enabled set below
  // stays as it was.
  EXPECT_TRUE(request(HelperRequest{HelperRequest::ReplaceAll{C::configuration(), C::secrets()}})
                  .as<HelperResponse::Failure>());
  EXPECT_EQ(enabled(), (std::set<UUID>{C::office, C::exitNL}));
}

TEST_F(SecretsRequests, ANewSecretRestartsItsRunningSessionOnceAndTheSameOneNothing) {
  const std::int64_t office = *generation(C::office);
  const std::int64_t exit = *generation(C::exitNL);
  // These are the values the scenario already stores, so the request succeeds without a log record
  // or a new generation.
  ASSERT_EQ(update({password(C::office, "office-password"), keys(C::exitNL, C::privateKey())}),
            HelperResponse::ok());
  EXPECT_TRUE(records("Настройки").empty());
  EXPECT_EQ(generation(C::office), office);

  // The scenario's preshared key serves here as a second well-formed private key, different from
  // the stored one.
  ASSERT_EQ(update({password(C::office, "changed"), keys(C::exitNL, C::presharedKey())}),
            HelperResponse::ok());
  std::vector<WatchdogRecord> settings = records("Настройки");
  ASSERT_EQ(settings.size(), 2u);
  // Records follow the order of the changes: the office password first, then the exit keys.
  EXPECT_EQ(settings[0].result, "изменён пароль");
  EXPECT_EQ(settings[0].profileName, "Офис");
  EXPECT_EQ(settings[1].result, "изменены ключи выхода");
  EXPECT_EQ(settings[1].action, "жёсткий перезапуск");
  // Exactly one more: a second restart for the same change would give `office + 2`.
  EXPECT_EQ(generation(C::office), office + 1);
  EXPECT_EQ(generation(C::exitNL), exit + 1);
  EXPECT_EQ(secrets().internals.at(C::office).password, "changed");
  // The new password must be in three places: memory, the file, and the redaction list that keeps
  // it out of the logs.
  EXPECT_NE(readWholeFile(stateFile("secrets")).find("changed"), std::string::npos);
  auto redactions = lab.logs->redactions();
  EXPECT_NE(std::find(redactions.begin(), redactions.end(), "changed"), redactions.end());
}

TEST_F(SecretsRequests, APausedSessionOnlyStoresAndARemovalStopsNothing) {
  // Phases are entered directly on the engine's queue, where its state may be touched. The
  // returned 0 is there because `onQueue` hands back a result.
  onQueue([](TunnelEngine& e) {
    // A pause halts the session first.
    Access::internals(e).at(C::office).enter(InternalIdle{});
    Access::internals(e).at(C::office).enter(InternalPaused{});
    return 0;
  });
  // Read after the pause, so that a difference later can come from the request alone.
  const std::int64_t office = *generation(C::office);
  ASSERT_EQ(update({password(C::office, "changed"), removal(C::exitNL)}), HelperResponse::ok());
  EXPECT_TRUE(records("Настройки").empty());
  EXPECT_EQ(generation(C::office), office);
  EXPECT_FALSE(secrets().exits.contains(C::exitNL));
  // The running exit keeps its tunnel.
  EXPECT_EQ(phase(C::exitNL), SessionPhase::running);
  // The exit is listed as missing its secrets while its tunnel still runs: the list follows what
  // is stored, not what is connected.
  EXPECT_TRUE(engine->publishedSnapshot().missingSecrets == std::vector<UUID>{C::exitNL});
}

TEST_F(SecretsRequests, TheFirstSecretStartsASessionThatWaitedForIt) {
  // The scenario gives this connection a secret, so it is removed first; enabling it then leaves
  // the session waiting instead of starting.
  ASSERT_EQ(update({removal(C::branch)}), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  ASSERT_EQ(phase(C::branch), SessionPhase::waitingSecrets);
  ASSERT_EQ(update({password(C::branch, "first")}), HelperResponse::ok());
  EXPECT_EQ(phase(C::branch), SessionPhase::starting);
  // A first secret starts the session without a settings record; those are written when a stored
  // secret is replaced.
  EXPECT_TRUE(records("Настройки").empty());
}

}  // namespace
}  // namespace pelorin::secrets_requests_test
