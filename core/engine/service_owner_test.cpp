// Several users of one computer and one service: the owner of the
// configuration and secrets, what another user may do and see while the
// owner's connections run and once they are off, and what root may do.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "core/engine/state/helper_state.h"
#include "core/json/json_text.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/test_files.h"

namespace pelorin::service_owner_test {
namespace {

using testlab::readWholeFile;
using C = testlab::ScenarioConnections;

constexpr std::uint32_t kAlice = 1001;
constexpr std::uint32_t kBob = 1002;

const std::string kInUse =
    "Службой Пелорина пользуется другой пользователь этого компьютера: повторите, когда он "
    "выключит свои подключения";
const std::string kOtherSettings =
    "В службе Пелорина настройки другого пользователя этого компьютера: сначала отправьте ей "
    "свои";

// Alice's office profile pointed at Bob's gateway, with Bob's certificate.
PelorinConfiguration redirectedToBob() {
  PelorinConfiguration configuration = C::configuration();
  configuration.profiles[0].host = "198.51.100.66";
  configuration.profiles[0].trustedCertificates = {std::string(64, 'b')};
  return configuration;
}

PelorinConfiguration bobsOwn() {
  PelorinConfiguration configuration;
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Боб";
  profile.host = "bob.example.net";
  profile.username = "bob";
  profile.addresses = {"10.30.0.0/16"};
  configuration.profiles = {profile};
  return configuration;
}

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What names the connections of the scenario's owner: ids, names, hosts,
// networks, the tunnel address and the domain.
std::vector<std::string> namesOfTheScenariosConnections() {
  std::vector<std::string> named;
  for (const UUID& id : {C::office, C::branch, C::exitNL, C::exitDE}) {
    named.push_back(id.text());
    named.push_back(lowercased(id.text()));
  }
  for (const char* text : {"Офис", "Филиал", "Амстердам", "Франкфурт", "vpn.example.com",
                           "198.51.100.10", "203.0.113.5", "203.0.113.6", "10.10.0.0", "10.20.0.0",
                           "10.66.66.2", "corp.example", "ivanov", "petrov"})
    named.emplace_back(text);
  return named;
}

// Every request a member may send about the scenario's connections, each
// of them refused while another user's connection is on.
std::vector<std::pair<const char*, HelperRequest>> membersRequestsOfTheScenariosConnections() {
  GatewayPause pause;
  pause.holder = "bob";
  pause.until = fromSecondsSince1970(2'000'000'000);
  return {
      // The theft: the owner's id, Bob's gateway and certificate, no password.
      {"apply", HelperRequest{HelperRequest::ApplyConfiguration{redirectedToBob()}}},
      {"apply his own", HelperRequest{HelperRequest::ApplyConfiguration{bobsOwn()}}},
      {"stage", HelperRequest{HelperRequest::StageRemote{bobsOwn(), {}}}},
      {"replace", HelperRequest{HelperRequest::ReplaceAll{bobsOwn(), {}}}},
      {"secrets", HelperRequest{HelperRequest::UpdateSecrets{{SecretsChange{
                      SecretsChange::Internal{C::office, InternalSecrets{"bobs"}}}}}}},
      {"forget secrets", HelperRequest{HelperRequest::UpdateSecrets{
                             {SecretsChange{SecretsChange::Remove{C::office}}}}}},
      {"empty secrets", HelperRequest{HelperRequest::UpdateSecrets{{}}}},
      {"enable", HelperRequest{HelperRequest::SetEnabled{C::branch, true}}},
      {"disable", HelperRequest{HelperRequest::SetEnabled{C::office, false}}},
      {"disable the exit", HelperRequest{HelperRequest::SetEnabled{C::exitNL, false}}},
      {"disable all", HelperRequest{HelperRequest::DisableAll{}}},
      {"probe", HelperRequest{HelperRequest::Probe{C::office}}},
      {"probe the exit", HelperRequest{HelperRequest::Probe{C::exitNL}}},
      {"pause", HelperRequest{HelperRequest::Pause{C::office, pause}}},
      {"lift the pause", HelperRequest{HelperRequest::Pause{C::office, std::nullopt}}},
      {"clear logs", HelperRequest{HelperRequest::ClearLogs{C::office}}},
      {"clear the watchdog log", HelperRequest{HelperRequest::ClearLogs{std::nullopt}}},
      {"uninstall", HelperRequest{HelperRequest::PrepareUninstall{}}},
  };
}

// Bob's first request to a service whose owner switched everything off:
// his own configuration, or only secrets; and the connections he then has.
struct Claim {
  const char* name;
  HelperRequest request;
  std::vector<UUID> bobsConnections;
};
std::vector<Claim> bobsClaims() {
  static const PelorinConfiguration bobs = bobsOwn();
  return {
      {"configuration",
       HelperRequest{HelperRequest::ApplyConfiguration{bobs}},
       {bobs.profiles[0].id}},
      {"secrets alone", HelperRequest{HelperRequest::UpdateSecrets{{}}}, {}},
  };
}

// An engine of the scenario with helpers about its owner.
struct OwnerScenario : testlab::EngineScenario {
  std::optional<std::uint32_t> owner() {
    return onQueue([](TunnelEngine& e) { return e.owner(); });
  }
  std::string snapshotText(std::uint32_t uid) {
    return writeCompactJSON(snapshotAs(uid).toJSON(JSONDates::secondsSince1970));
  }
  // The service's log lines from now on.
  std::vector<std::string>& serviceLog() {
    onQueue([this](TunnelEngine& e) {
      e.setServiceLog([this](const std::string& line) { serviceLines.push_back(line); });
      return true;
    });
    return serviceLines;
  }
  // The engine started again on the same state files.
  void restart() {
    auto nextQueue = std::make_shared<VirtualWorkQueue>();
    std::shared_ptr<TunnelEngine> next = lab.makeEngine(nextQueue);
    next->start();
    next->waitUntilBootstrapped();
    queue = nextQueue;
    engine = next;
  }
  void TearDown() override {
    onQueue([](TunnelEngine& e) {
      e.setServiceLog(nullptr);
      return true;
    });
  }

  // The user `uid` switches the office and the exit on, their checks write
  // the check log, the user switches everything off and the office is left
  // paused.
  void runAndSwitchOff(std::uint32_t uid) {
    using Access = TunnelEngineTestAccess;
    ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, uid),
              HelperResponse::ok());
    ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::exitNL, true}}, uid),
              HelperResponse::ok());
    onQueue([](TunnelEngine& e) {
      const TimePoint at = fromSecondsSince1970(1'800'000'000);
      Access::checkLog(e).admit(C::office, CheckKind::process, true, "vpn.example.com отвечает", "",
                                at, Instant{});
      Access::checkLog(e).admit(C::exitNL, CheckKind::exitDNS, true, "203.0.113.5: DNS отвечает",
                                "", at, Instant{});
      return true;
    });
    ASSERT_EQ(request(HelperRequest{HelperRequest::DisableAll{}}, uid), HelperResponse::ok());
    onQueue([](TunnelEngine& e) {
      GatewayPause pause;
      pause.holder = "alice";
      pause.until = fromSecondsSince1970(2'000'000'000);
      Access::gatewayPauses(e)[C::office] = pause;
      return true;
    });
    ASSERT_FALSE(snapshotAs(uid).checkLog.empty());
  }

  // Bob took the service over: it holds nothing of the scenario's
  // connections, only `bobsConnections`, and shows him, probes for him
  // and enables for him none of them.
  void expectNothingOfTheScenariosConnections(const std::vector<UUID>& bobsConnections) {
    using Access = TunnelEngineTestAccess;
    EXPECT_EQ(owner(), kBob);
    std::vector<UUID> configured;
    for (const InternalProfile& profile : configuration().profiles)
      configured.push_back(profile.id);
    for (const ExitProfile& exit : configuration().exits) configured.push_back(exit.id);
    EXPECT_EQ(configured, bobsConnections);
    EXPECT_EQ(secrets(), SecretsBundle{});
    EXPECT_TRUE(onQueue([](TunnelEngine& e) {
      return Access::internals(e).empty() && Access::gatewayPauses(e).empty() &&
             Access::checkLog(e).entries().empty() && !e.exitSessions().current();
    }));
    const EngineSnapshot seen = snapshotAs(kBob);
    EXPECT_TRUE(seen.checkLog.empty());
    EXPECT_EQ(seen.sessions.size(), bobsConnections.size());
    EXPECT_TRUE(seen.directDomains.empty());

    // The previous owner's connections can be neither switched on nor probed.
    for (const UUID& hers : {C::office, C::exitNL}) {
      EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{hers, true}}, kBob),
                HelperResponse::failure("Подключение не найдено"));
    }
    EXPECT_TRUE(enabled().empty());
    const HelperResponse probe = request(HelperRequest{HelperRequest::Probe{C::office}}, kBob);
    ASSERT_TRUE(probe.as<HelperResponse::Probe>());
    // The report names the id Bob asked about, and nothing else of hers.
    JSONValue probed = probe.toJSON(JSONDates::secondsSince1970);
    EXPECT_EQ(probed["probe"]["_0"]["profileID"], C::office.text());
    probed["probe"]["_0"].erase("profileID");

    const std::vector<std::pair<const char*, std::string>> views = {
        {"snapshot", snapshotText(kBob)},
        {"probe", writeCompactJSON(probed)},
        {"state.json", readWholeFile(stateFile("state.json"))},
        {"secrets", readWholeFile(stateFile("secrets"))},
    };
    for (const auto& [view, text] : views) {
      for (const std::string& named : namesOfTheScenariosConnections())
        EXPECT_EQ(text.find(named), std::string::npos) << view << ": " << named << "\n" << text;
    }
    EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], kBob);
  }

  // What a refused request must leave as it was, taken now.
  struct Kept {
    PelorinConfiguration configuration;
    SecretsBundle secrets;
    std::set<UUID> enabled;
    std::map<UUID, std::optional<std::int64_t>> generations;
    std::string stateFile, secretsFile;
    std::optional<std::uint32_t> owner;
    friend bool operator==(const Kept&, const Kept&) = default;
  };
  Kept kept() {
    Kept now{configuration(),
             secrets(),
             enabled(),
             {},
             readWholeFile(stateFile("state.json")),
             readWholeFile(stateFile("secrets")),
             owner()};
    for (const UUID& id : now.enabled) now.generations[id] = generation(id);
    return now;
  }

  std::vector<std::string> serviceLines;
};

struct ServiceOwner : OwnerScenario {
  void SetUp() override {
    bootstrap();
    ASSERT_EQ(
        request(HelperRequest{HelperRequest::ReplaceAll{C::configuration(), C::secrets()}}, kAlice),
        HelperResponse::ok());
  }
};

TEST_F(ServiceOwner, TheUserWhoSetTheConfigurationOwnsItAndTheStateFileSaysSo) {
  EXPECT_EQ(owner(), kAlice);
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], 1001);
  // What root sets up is root's: its configuration makes it the owner.
  ASSERT_EQ(apply(C::configuration()), HelperResponse::ok());
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], 0);
}

TEST_F(ServiceOwner, WhileTheOwnersConnectionRunsAnotherUsersRequestsAreRefusedAndChangeNothing) {
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  const std::string stateBefore = readWholeFile(stateFile("state.json"));
  const std::string secretsBefore = readWholeFile(stateFile("secrets"));
  const std::int64_t generationBefore = *generation(C::office);
  for (const auto& [name, refused] : membersRequestsOfTheScenariosConnections()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(request(refused, kBob), HelperResponse::failure(kInUse));
    EXPECT_EQ(configuration(), C::configuration());
    EXPECT_EQ(secrets(), C::secrets());
    EXPECT_EQ(enabled(), std::set<UUID>{C::office});
    EXPECT_EQ(generation(C::office), generationBefore);
    EXPECT_EQ(readWholeFile(stateFile("state.json")), stateBefore);
    EXPECT_EQ(readWholeFile(stateFile("secrets")), secretsBefore);
    EXPECT_EQ(owner(), kAlice);
  }
}

TEST_F(ServiceOwner, AnotherUsersSnapshotShowsTheServiceAndNetworkAndNothingOfTheOwners) {
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  const EngineSnapshot owners = snapshotAs(kAlice);
  ASSERT_EQ(owners.sessions.size(), 4u);
  EXPECT_FALSE(owners.otherUser);
  EXPECT_EQ(snapshotAs(TunnelEngine::kRootUID), owners);

  const EngineSnapshot bobs = snapshotAs(kBob);
  EXPECT_EQ(bobs.otherUser, OtherUserUse::active);
  EXPECT_EQ(bobs.helperVersion, owners.helperVersion);
  EXPECT_EQ(bobs.physical, owners.physical);
  EXPECT_TRUE(bobs.sessions.empty());
  EXPECT_TRUE(bobs.directDomains.empty());
  EXPECT_TRUE(bobs.missingSecrets.empty());
  EXPECT_TRUE(bobs.staleProfiles.empty());
  EXPECT_TRUE(bobs.checkLog.empty());
  EXPECT_EQ(bobs.configurationDigest, "");
  const std::string text = snapshotText(kBob);
  for (const std::string& named :
       {C::office.text(), C::branch.text(), C::exitNL.text(), C::exitDE.text(),
        lowercased(C::office.text()), std::string("vpn.example.com"), std::string("Офис"),
        std::string("Амстердам"), std::string("203.0.113.5"), std::string("corp.example")}) {
    EXPECT_EQ(text.find(named), std::string::npos) << named;
  }
  // Nor does the greeting give away the owner's digest.
  HelperResponse hello = request(HelperRequest{HelperRequest::Hello{"bob", std::nullopt}}, kBob);
  ASSERT_TRUE(hello.as<HelperResponse::Hello>());
  EXPECT_EQ(hello.as<HelperResponse::Hello>()->info.configurationDigest, "");

  // All off: the snapshot says the service is free to take.
  ASSERT_EQ(request(HelperRequest{HelperRequest::DisableAll{}}, kAlice), HelperResponse::ok());
  EXPECT_EQ(snapshotAs(kBob).otherUser, OtherUserUse::idle);
  EXPECT_TRUE(snapshotAs(kBob).sessions.empty());
}

TEST_F(ServiceOwner, RootActsAsTheOwnerWhileTheOwnersConnectionRunsAndOwnsWhatItSetsUp) {
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  // Switches change no owner: Alice's requests still go through.
  EXPECT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  EXPECT_EQ(owner(), kAlice);
  EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, false}}, kAlice),
            HelperResponse::ok());
  EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());

  // Root's secrets make what runs root's, dropping nothing of Alice's.
  EXPECT_EQ(request(HelperRequest{HelperRequest::UpdateSecrets{
                {SecretsChange{SecretsChange::Internal{C::branch, InternalSecrets{"root-set"}}}}}}),
            HelperResponse::ok());
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);
  EXPECT_EQ(configuration(), C::configuration());
  EXPECT_EQ(secrets().internals.at(C::office), C::secrets().internals.at(C::office));
  EXPECT_EQ(enabled(), (std::set<UUID>{C::office, C::branch}));
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], 0);
  // Alice may no longer switch them while they run.
  EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, false}}, kAlice),
            HelperResponse::failure(kInUse));
  EXPECT_EQ(setEnabled(C::office, false), HelperResponse::ok());
  EXPECT_EQ(enabled(), std::set<UUID>{C::branch});
}

TEST_F(ServiceOwner, OnceAllIsOffAnotherUsersConfigurationTakesOverWithoutTheOwnersSecrets) {
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  ASSERT_EQ(request(HelperRequest{HelperRequest::DisableAll{}}, kAlice), HelperResponse::ok());

  // While nothing runs, another user may not switch or read the owner's
  // connections either: he has to send his own settings.
  EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kBob),
            HelperResponse::failure(kOtherSettings));
  EXPECT_EQ(request(HelperRequest{HelperRequest::Probe{C::office}}, kBob),
            HelperResponse::failure(kOtherSettings));
  // A configuration that does not pass leaves Alice the owner, with her secrets.
  PelorinConfiguration broken = bobsOwn();
  broken.profiles[0].host = "";
  ASSERT_TRUE(request(HelperRequest{HelperRequest::ApplyConfiguration{broken}}, kBob)
                  .as<HelperResponse::Failure>());
  EXPECT_EQ(owner(), kAlice);
  EXPECT_EQ(secrets(), C::secrets());
  EXPECT_NE(readWholeFile(stateFile("secrets")).find("office-password"), std::string::npos);

  // Even Alice's own ids, pointed where they were: none of her secrets stay.
  ASSERT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{C::configuration()}}, kBob),
            HelperResponse::ok());
  EXPECT_EQ(owner(), kBob);
  EXPECT_EQ(secrets(), SecretsBundle{});
  const std::string stored = readWholeFile(stateFile("secrets"));
  EXPECT_EQ(stored.find("office-password"), std::string::npos);
  EXPECT_EQ(stored.find(C::privateKey()), std::string::npos);
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], 1002);
  EXPECT_EQ(snapshotAs(kBob).missingSecrets.size(), 4u);
  EXPECT_EQ(snapshotAs(kAlice).otherUser, OtherUserUse::idle);

  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::branch, true}}, kBob),
            HelperResponse::ok());
  EXPECT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{C::configuration()}}, kAlice),
            HelperResponse::failure(kInUse));
  EXPECT_EQ(snapshotAs(kAlice).otherUser, OtherUserUse::active);
}

TEST_F(ServiceOwner, SecretsAloneTakeAnIdleServiceOverAndTheOwnerIsSaved) {
  ASSERT_EQ(request(HelperRequest{HelperRequest::UpdateSecrets{{SecretsChange{
                        SecretsChange::Internal{C::branch, InternalSecrets{"bobs-password"}}}}}},
                    kBob),
            HelperResponse::ok());
  EXPECT_EQ(owner(), kBob);
  SecretsBundle expected;
  expected.internals[C::branch].password = "bobs-password";
  EXPECT_EQ(secrets(), expected);
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], 1002);
}

// Alice ran both kinds of connection and switched everything off; whatever
// Bob's first request (his own configuration, or only secrets), he takes
// over a service that holds nothing of hers.
TEST_F(ServiceOwner, ATakeOverStartsFromNothingOfThePreviousOwner) {
  for (const Claim& claim : bobsClaims()) {
    SCOPED_TRACE(claim.name);
    ASSERT_EQ(
        request(HelperRequest{HelperRequest::ReplaceAll{C::configuration(), C::secrets()}}, kAlice),
        HelperResponse::ok());
    ASSERT_EQ(owner(), kAlice);
    ASSERT_NO_FATAL_FAILURE(runAndSwitchOff(kAlice));
    ASSERT_EQ(request(claim.request, kBob), HelperResponse::ok());
    expectNothingOfTheScenariosConnections(claim.bobsConnections);
  }
}

std::string takeOverLine(std::uint32_t owner, std::uint32_t previous) {
  return "службой теперь владеет uid " + std::to_string(owner) + " (владел uid " +
         std::to_string(previous) + "): всё о подключениях прежнего владельца сброшено";
}

// The service's log hears of refused requests at most once a second per
// user, with the count held back, and of every take-over, however many
// come in a second.
TEST_F(ServiceOwner, RefusalsAreLoggedOnceASecondPerUserAndEveryTakeOverOnce) {
  std::vector<std::string>& lines = serviceLog();
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  const HelperRequest enable{HelperRequest::SetEnabled{C::branch, true}};
  for (int index = 0; index < 50; ++index)
    ASSERT_EQ(request(enable, kBob), HelperResponse::failure(kInUse));
  ASSERT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{bobsOwn()}}, 1003),
            HelperResponse::failure(kInUse));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "запрос uid 1002 отклонён: службой владеет uid 1001",
                       "запрос uid 1003 отклонён: службой владеет uid 1001",
                   }));
  queue->advance(Seconds(1));
  ASSERT_EQ(request(enable, kBob), HelperResponse::failure(kInUse));
  ASSERT_EQ(request(enable, kBob), HelperResponse::failure(kInUse));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back(),
            "запрос uid 1002 отклонён: службой владеет uid 1001 (пропущено таких же строк: 49)");

  lines.clear();
  ASSERT_EQ(request(HelperRequest{HelperRequest::DisableAll{}}, kAlice), HelperResponse::ok());
  ASSERT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{bobsOwn()}}, kBob),
            HelperResponse::ok());
  ASSERT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{bobsOwn()}}, kBob),
            HelperResponse::ok());
  EXPECT_EQ(lines, std::vector<std::string>{takeOverLine(kBob, kAlice)});

  // Six take-overs within one second: six lines.
  lines.clear();
  std::vector<std::string> expected;
  for (int index = 0; index < 6; ++index) {
    const std::uint32_t taker = index % 2 == 0 ? kAlice : kBob;
    ASSERT_EQ(request(HelperRequest{HelperRequest::UpdateSecrets{{}}}, taker),
              HelperResponse::ok());
    expected.push_back(takeOverLine(taker, taker == kAlice ? kBob : kAlice));
  }
  EXPECT_EQ(lines, expected);
}

TEST_F(ServiceOwner, TheOwnerIsReadBackAtTheNextStart) {
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  restart();
  EXPECT_EQ(owner(), kAlice);
  EXPECT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{redirectedToBob()}}, kBob),
            HelperResponse::failure(kInUse));
}

HelperRequest helloIn(const char* language) {
  return HelperRequest{HelperRequest::Hello{"ui", std::string(language)}};
}

// The service words its texts (records, logs, snapshot texts, refusals) in
// one language for everyone: the owner's. Another member's hello is
// answered as ever but leaves the language and its file alone.
TEST_F(ServiceOwner, OnlyTheOwnerOrRootChangesTheLanguageOfTheServicesTexts) {
  const HelperResponse bobs = request(helloIn("en"), kBob);
  ASSERT_TRUE(bobs.as<HelperResponse::Hello>());
  EXPECT_EQ(bobs.as<HelperResponse::Hello>()->info.configurationDigest, "");
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
  EXPECT_FALSE(std::filesystem::exists(stateFile("language")));
  ASSERT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::office, true}}, kAlice),
            HelperResponse::ok());
  EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::branch, true}}, kBob),
            HelperResponse::failure(kInUse))
      << "Bob's refusal is worded in the owner's language";

  ASSERT_TRUE(request(helloIn("en"), kAlice).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_EQ(readWholeFile(stateFile("language")), "en");

  ASSERT_TRUE(request(helloIn("ru"), kBob).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_EQ(readWholeFile(stateFile("language")), "en");

  ASSERT_TRUE(request(helloIn("ru"), TunnelEngine::kRootUID).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
  EXPECT_EQ(readWholeFile(stateFile("language")), "ru");
}

// A member whose hello was not followed takes the idle service over: from
// then on the texts are in the language that member asked for.
TEST_F(ServiceOwner, AMemberWhoTakesTheServiceOverGetsTheLanguageOfItsHello) {
  ASSERT_TRUE(request(helloIn("en"), kBob).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  ASSERT_EQ(L10n::language(), AppLanguage::ru);

  ASSERT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{bobsOwn()}}, kBob),
            HelperResponse::ok());
  ASSERT_EQ(owner(), kBob);
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_EQ(readWholeFile(stateFile("language")), "en");

  // Alice no longer owns it: her hello leaves Bob's language.
  ASSERT_TRUE(request(helloIn("ru"), kAlice).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  // Back to Alice, whose last hello asked for Russian.
  ASSERT_EQ(request(HelperRequest{HelperRequest::ApplyConfiguration{C::configuration()}}, kAlice),
            HelperResponse::ok());
  ASSERT_EQ(owner(), kAlice);
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
  EXPECT_EQ(readWholeFile(stateFile("language")), "ru");
}

// A service that holds nothing has no owner: any member's hello names its
// language, until root's own configuration makes the service root's.
struct ServiceWithoutOwner : testlab::EngineScenario {
  void SetUp() override { bootstrap(); }
};

TEST_F(ServiceWithoutOwner, AnyMembersHelloChangesTheLanguageUntilRootSetsItUp) {
  ASSERT_EQ(onQueue([](TunnelEngine& e) { return e.owner(); }), std::nullopt);
  ASSERT_TRUE(request(helloIn("en"), kBob).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_EQ(readWholeFile(stateFile("language")), "en");

  install();
  ASSERT_EQ(onQueue([](TunnelEngine& e) { return e.owner(); }), TunnelEngine::kRootUID);
  ASSERT_TRUE(request(helloIn("ru"), kBob).as<HelperResponse::Hello>());
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_EQ(readWholeFile(stateFile("language")), "en");
}

// What root set up through its own requests: both kinds of connection, the
// office and the exit switched on.
struct RootsSetUp : OwnerScenario {
  void SetUp() override {
    bootstrap();
    ASSERT_EQ(request(HelperRequest{HelperRequest::ReplaceAll{C::configuration(), C::secrets()}}),
              HelperResponse::ok());
    ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
    ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  }
};

TEST_F(RootsSetUp, RootOwnsWhatItSetUpAndTheStateFileSaysSoAcrossAStart) {
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);
  EXPECT_EQ(parseJSON(readWholeFile(stateFile("state.json")))["owner"], 0);
  restart();
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);
  EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{C::exitNL, false}}, kBob),
            HelperResponse::failure(kInUse));
}

// Each request a member sends about root's running connections is refused
// as for another member's, changes nothing and is logged once a second;
// his snapshot names none of them. Root's own requests still go through.
TEST_F(RootsSetUp, WhileRootsConnectionsRunAMembersRequestsAreRefusedAndChangeNothing) {
  std::vector<std::string>& lines = serviceLog();
  const Kept before = kept();
  ASSERT_EQ(before.enabled, (std::set<UUID>{C::office, C::exitNL}));
  for (const auto& [name, refused] : membersRequestsOfTheScenariosConnections()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(request(refused, kBob), HelperResponse::failure(kInUse));
    EXPECT_EQ(kept(), before);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"запрос uid 1002 отклонён: службой владеет uid 0"});

  const EngineSnapshot bobs = snapshotAs(kBob);
  EXPECT_EQ(bobs.otherUser, OtherUserUse::active);
  EXPECT_TRUE(bobs.sessions.empty());
  EXPECT_EQ(bobs.configurationDigest, "");
  const std::string text = snapshotText(kBob);
  for (const std::string& named : namesOfTheScenariosConnections())
    EXPECT_EQ(text.find(named), std::string::npos) << named;
  const HelperResponse hello =
      request(HelperRequest{HelperRequest::Hello{"bob", std::nullopt}}, kBob);
  ASSERT_TRUE(hello.as<HelperResponse::Hello>());
  EXPECT_EQ(hello.as<HelperResponse::Hello>()->info.configurationDigest, "");

  EXPECT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  EXPECT_EQ(request(HelperRequest{HelperRequest::DisableAll{}}), HelperResponse::ok());
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);
}

// Once all of root's connections are off, a member's own settings (even
// secrets alone) take the service over from root: he starts from nothing
// of root's, and the take-over is logged.
struct RootsTakenOver : RootsSetUp, ::testing::WithParamInterface<std::size_t> {};

TEST_P(RootsTakenOver, OnceRootsAreOffAMembersClaimStartsFromNothingOfRoots) {
  const Claim claim = bobsClaims()[GetParam()];
  ASSERT_NO_FATAL_FAILURE(runAndSwitchOff(TunnelEngine::kRootUID));
  // He may not switch or read what root left off either.
  for (const UUID& id : {C::office, C::exitNL}) {
    EXPECT_EQ(request(HelperRequest{HelperRequest::SetEnabled{id, true}}, kBob),
              HelperResponse::failure(kOtherSettings));
    EXPECT_EQ(request(HelperRequest{HelperRequest::Probe{id}}, kBob),
              HelperResponse::failure(kOtherSettings));
  }
  EXPECT_TRUE(enabled().empty());
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);

  std::vector<std::string>& lines = serviceLog();
  ASSERT_EQ(request(claim.request, kBob), HelperResponse::ok());
  expectNothingOfTheScenariosConnections(claim.bobsConnections);
  EXPECT_EQ(lines, std::vector<std::string>{takeOverLine(kBob, TunnelEngine::kRootUID)});
}

INSTANTIATE_TEST_SUITE_P(Claims, RootsTakenOver, ::testing::Values(0u, 1u), [](const auto& info) {
  return info.param == 0 ? "Configuration" : "SecretsAlone";
});

// A state file written before owners were recorded holds a configuration
// and names no owner: it is root's, not free for the first member to take.
TEST_F(RootsSetUp, AStoredConfigurationWithoutAnOwnerIsRoots) {
  JSONValue state = parseJSON(readWholeFile(stateFile("state.json")));
  state.erase("owner");
  testlab::writeWholeFile(stateFile("state.json"), writeCompactJSON(state));
  restart();
  EXPECT_EQ(owner(), TunnelEngine::kRootUID);
  ASSERT_EQ(enabled(), (std::set<UUID>{C::office, C::exitNL}));
  const Kept before = kept();
  for (const auto& [name, refused] : membersRequestsOfTheScenariosConnections()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(request(refused, kBob), HelperResponse::failure(kInUse));
    EXPECT_EQ(kept(), before);
  }
  ASSERT_NO_FATAL_FAILURE(runAndSwitchOff(TunnelEngine::kRootUID));
  ASSERT_EQ(request(HelperRequest{HelperRequest::UpdateSecrets{{}}}, kBob), HelperResponse::ok());
  expectNothingOfTheScenariosConnections({});
}

TEST(HelperStateOwner, TheOwnerIsWrittenOnlyWhenThereIsOneAndABadValueReadsAsNone) {
  HelperState state;
  EXPECT_FALSE(state.toJSON(JSONDates::secondsSince1970).contains("owner"));
  state.owner = 4294967295u;
  const JSONValue json = state.toJSON(JSONDates::secondsSince1970);
  EXPECT_EQ(json["owner"], 4294967295u);
  EXPECT_EQ(HelperState::fromJSON(JSONReader(json, JSONDates::secondsSince1970)).owner,
            4294967295u);
  for (const char* bad : {"-1", "4294967296", "\"1000\"", "1.5", "null"}) {
    SCOPED_TRACE(bad);
    JSONValue read = json;
    read["owner"] = parseJSON(bad);
    EXPECT_EQ(HelperState::fromJSON(JSONReader(read, JSONDates::secondsSince1970)).owner,
              std::nullopt);
  }
}

}  // namespace
}  // namespace pelorin::service_owner_test
