/*
 * Checks the client against a scripted service, an in-memory vault and an in-memory configuration
 * store, all on a virtual queue whose clock moves only when a test advances it. A test sets the
 * fields of the service script, starts a client, runs one operation and drains the queue. It then
 * compares the names of the requests sent, what the vault and store hold, and the notices shown.
 * The script's answers read its fields at each request, so a test can change the service's
 * behaviour between two refreshes. Most timing cases step to just before a hold ends and then onto
 * its end.
 */
#include "core/client/pelorin_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/dispatch/virtual_work_queue.h"
#include "core/protocol/configuration_digest.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "core/text/language_scope.h"
#include "core/validation/direct_list_composer.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/temp_directory.h"
#include "testlab/validation/validation_samples.h"

namespace pelorin::pelorin_client_test {
namespace {

using testlab::MemoryConfigurationStore;
using testlab::MemoryVault;
using testlab::ScriptedTransport;
using Names = std::vector<std::string>;

// The default protocol 3 is the one the client accepts: the greeting test gets a ready link with
// it and an incompatible one with 4. The version text turns up again in that test's expected
// message.
HelperInfo infoWith(std::string digestText, std::int64_t protocol = 3) {
  return HelperInfo{"2.3.28", protocol, std::move(digestText)};
}

// A service stand-in behind a ScriptedTransport: answers hello and snapshot
// with the digest it last took, takes configurations and secrets, and can be
// switched to refuse or be gone.
struct ServiceScript {
  // A test sets this to the client's own digest to keep applyConfiguration away, or to another
  // text to provoke it. An accepted applyConfiguration overwrites it.
  std::string digestText = "none";
  // Reported as it stands in each snapshot. Taking an updateSecrets does not shorten it, so a test
  // that wants the service satisfied must clear it itself.
  std::vector<UUID> missing;
  std::optional<std::string> refuse;  // every change request gets `failure`
  bool gone = false;
  std::vector<SecretsChange> secrets;  // every change taken, in order
  // The service holds another user's connections: it shows none of them,
  // refuses everything while one is on and takes a configuration once all
  // are off.
  std::optional<OtherUserUse> otherUser;

  // The returned function holds a pointer to this script and reads the fields when a request comes
  // in, not when it is made. The script must therefore outlive the transport's use of it.
  ScriptedTransport::Answer answer() {
    return [this](const HelperRequest& request) -> std::optional<HelperTransportResult> {
      // Tested first, so a service that is gone answers nothing, whatever the other fields say.
      if (gone) return ScriptedTransport::unreachable();
      if (request.as<HelperRequest::Hello>())
        return HelperResponse{HelperResponse::Hello{infoWith(otherUser ? "" : digestText)}};
      if (request.as<HelperRequest::Snapshot>()) {
        EngineSnapshot snapshot;
        snapshot.otherUser = otherUser;
        // While another user holds the service, the digest and the missing secrets stay at their
        // defaults. The client can then learn of missing secrets only from a snapshot taken after
        // the service has changed hands.
        if (!otherUser) {
          snapshot.configurationDigest = digestText;
          snapshot.missingSecrets = missing;
        }
        return HelperResponse{HelperResponse::Snapshot{snapshot}};
      }
      if (otherUser == OtherUserUse::active) return HelperResponse::failure("другой пользователь");
      // Once the other user's connections are idle, a configuration is the one change that gets
      // past this point. A client that sent its secrets or a switch first would be refused.
      if (otherUser && !request.as<HelperRequest::ApplyConfiguration>())
        return HelperResponse::failure("настройки другого пользователя");
      if (request.as<HelperRequest::ApplyConfiguration>()) otherUser.reset();
      if (refuse) return HelperResponse::failure(*refuse);
      // Reached only when nothing refused the request. A refused configuration leaves the old
      // digest in place, so the client goes on seeing a difference and has a reason to push again.
      if (const auto* apply = request.as<HelperRequest::ApplyConfiguration>())
        digestText = ConfigurationDigest::ofResolved(apply->configuration);
      if (const auto* update = request.as<HelperRequest::UpdateSecrets>())
        secrets.insert(secrets.end(), update->changes.begin(), update->changes.end());
      return HelperResponse::ok();
    };
  }
};

class ClientTest : public ::testing::Test {
 protected:
  // Makes a new store and a new client, while the transport, vault and service script stay. A test
  // may therefore set up the vault and script beforehand, and may call this twice. Without a wall
  // clock of its own the client gets the queue's, so queue.advance moves that time too.
  void start(ConfigurationLoad initial = ConfigurationLoad::fresh(),
             std::function<TimePoint()> wallClock = nullptr) {
    store = std::make_shared<MemoryConfigurationStore>(std::move(initial));
    client = PelorinClient::make(
        queue, PelorinClient::Parts{transport, vault, store, nullptr, [] { return "pc"; },
                                    wallClock ? wallClock : queue.wallClock()});
  }
  void SetUp() override { transport->setAnswer(service.answer()); }
  // Work still queued by the client runs here, while the script and transport it may reach are
  // alive.
  void TearDown() override {
    client.reset();
    queue.runUntilIdle();
  }

  // Starts an operation, drains the queue and hands back what its callback received. It throws if
  // the callback has not come by then, for instance because the transport left a request
  // unanswered. Time does not move here, so an operation that waits for the clock does not finish
  // either.
  template <typename T>
  T await(std::function<void(std::function<void(T)>)> start) {
    std::optional<T> result;
    start([&](T value) { result = std::move(value); });
    queue.runUntilIdle();
    if (!result) throw std::runtime_error("the operation did not finish");
    return std::move(*result);
  }
  // A failed ASSERT leaves only this helper, not the test that called it: the test goes on with
  // its next line.
  void awaitDone(std::function<void(PelorinClient::Done)> start) {
    bool finished = false;
    start([&] { finished = true; });
    queue.runUntilIdle();
    ASSERT_TRUE(finished);
  }
  // Returns with the queue empty, so pushes set off by the snapshot are already among the recorded
  // requests.
  void refresh() {
    awaitDone([&](PelorinClient::Done done) { client->refresh(done); });
  }
  SaveOutcome saveProfile(ProfileDraft draft) {
    return await<SaveOutcome>([&](auto reply) { client->saveProfile(draft, reply); });
  }
  std::vector<std::string> noticeTexts() const {
    std::vector<std::string> texts;
    for (const ClientNotice& notice : client->notices()) texts.push_back(notice.text);
    return texts;
  }

  // The queue is declared first and so destroyed last. The script likewise outlives the transport,
  // whose answer function points into it.
  VirtualWorkQueue queue;
  ServiceScript service;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  std::shared_ptr<MemoryConfigurationStore> store;
  std::shared_ptr<PelorinClient> client;
};

ProfileDraft draftFor(const InternalProfile& profile, std::string password) {
  return ProfileDraft::init(profile, std::move(password), false, false);
}

TEST_F(ClientTest, NoticesKeepTheLastThreeAndMoveARepeatedTextToTheEnd) {
  start();
  client->postNotice(ClientNotice::Kind::error, "a");
  const UUID firstID = client->notices().front().id;
  client->postNotice(ClientNotice::Kind::warning, "b");
  // A repeated text is not kept twice: the earlier notice goes and a new one, with an id of its
  // own, is added at the end.
  client->postNotice(ClientNotice::Kind::error, "a");
  EXPECT_EQ(noticeTexts(), (Names{"b", "a"}));
  EXPECT_NE(client->notices().back().id, firstID);
  client->postNotice(ClientNotice::Kind::info, "c");
  // "c" filled the list to three (b, a, c). A fourth pushes out the oldest, "b", and not the "a"
  // that was posted first but has since moved back.
  client->postNotice(ClientNotice::Kind::info, "d");
  EXPECT_EQ(noticeTexts(), (Names{"a", "c", "d"}));

  // An id that no notice has changes nothing.
  client->dismissNotice(UUID::random());
  EXPECT_EQ(noticeTexts(), (Names{"a", "c", "d"}));
  client->dismissNotice(client->notices()[1].id);
  EXPECT_EQ(noticeTexts(), (Names{"a", "d"}));
}

TEST_F(ClientTest, SendReportsTheServicesAnswerOrTheTransportsText) {
  start();
  struct Case {
    HelperTransportResult result;
    SendOutcome outcome;
  };
  // Only a failure counts as a refusal. The second case answers disableAll with a hello and is
  // still accepted, so send does not check that the kind of answer fits the request.
  const std::vector<Case> cases = {
      {HelperResponse::ok(), SendOutcome::accepted()},
      {HelperResponse{HelperResponse::Hello{infoWith("x")}}, SendOutcome::accepted()},
      {HelperResponse::failure("Нет Такого"), SendOutcome::refused("Нет Такого")},
      {ScriptedTransport::unreachable("служба не ответила за 20 с"),
       SendOutcome::unreachable("служба не ответила за 20 с")},
  };
  for (const Case& entry : cases) {
    transport->setAnswer([&](const HelperRequest&) { return entry.result; });
    EXPECT_EQ(await<SendOutcome>([&](auto reply) {
                client->send(HelperRequest{HelperRequest::DisableAll{}}, reply);
              }),
              entry.outcome);
  }
}

TEST_F(ClientTest, GreetingMovesTheLinkAsTheServiceAnswers) {
  start();
  struct Case {
    std::string label;
    // Without a value the script gives its normal answer to hello.
    std::optional<HelperTransportResult> hello;
    HelperLink link;
    Names requests;
  };
  const std::vector<Case> cases = {
      {"unreachable",
       ScriptedTransport::unreachable("служба Пелорина не запущена"),
       HelperLink::unreachable("служба Пелорина не запущена"),
       {"hello"}},
      {"failure answer",
       HelperResponse::failure("Сломалось"),
       HelperLink::unreachable("служба ответила не на тот запрос"),
       {"hello"}},
      {"other protocol",
       HelperResponse{HelperResponse::Hello{infoWith("d", 4)}},
       HelperLink::incompatible(
           "Служба Пелорина 2.3.28 говорит на другой версии протокола. Обновите Пелорин."),
       {"hello"}},
      {"ready",
       std::nullopt,
       HelperLink::ready(infoWith(digest(PelorinConfiguration{}))),
       {"hello", "snapshot"}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.label);
    // This first round still gets the answers of the case before, or the plain script's in the
    // first case. That round gives the client its first snapshot, which the unreachable cases must
    // keep. Its requests are cleared, so only the second greeting is compared.
    client->reconnect();
    queue.runUntilIdle();
    transport->clear();
    // Equal to the client's empty configuration, so that the ready case sends hello and snapshot
    // with no applyConfiguration between them.
    service.digestText = digest(PelorinConfiguration{});
    transport->setAnswer([&](const HelperRequest& request) -> std::optional<HelperTransportResult> {
      if (request.as<HelperRequest::Hello>() && entry.hello) return *entry.hello;
      return service.answer()(request);
    });
    client->reconnect();
    queue.runUntilIdle();
    EXPECT_EQ(client->link(), entry.link);
    EXPECT_EQ(transport->names(), entry.requests);
    // A service that does not answer leaves the last snapshot in place.
    EXPECT_EQ(client->snapshot().has_value(), entry.link.kind != HelperLink::Kind::incompatible);
  }
}

TEST_F(ClientTest, ALostLinkKeepsTheLastSnapshotUntilTheServiceAnswersAgain) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  start(ConfigurationLoad::loaded(configuration));
  // Serves as a mark by which the kept snapshot can be told from a later one. The vault is empty
  // here, so the client has no secret to send for it.
  service.missing = {office.id};
  refresh();
  ASSERT_TRUE(client->snapshot());
  service.gone = true;
  queue.advance(Seconds(20));
  refresh();
  EXPECT_EQ(client->link().kind, HelperLink::Kind::unreachable);
  ASSERT_TRUE(client->snapshot());
  EXPECT_EQ(client->snapshot()->missingSecrets, (std::vector<UUID>{office.id}));

  // Back: the next snapshot replaces the kept one.
  service.gone = false;
  // Makes the next snapshot differ from the kept one; otherwise the last check could not show that
  // it was replaced.
  service.missing.clear();
  client->reconnect();
  queue.runUntilIdle();
  EXPECT_TRUE(client->isReady());
  ASSERT_TRUE(client->snapshot());
  EXPECT_TRUE(client->snapshot()->missingSecrets.empty());
}

TEST_F(ClientTest, ConfigurationIsPushedOncePerThirtySecondsWhileTheDigestsDiffer) {
  InternalProfile profile = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {profile};
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = "stale";
  service.refuse = "занято";  // the service keeps its old configuration
  refresh();
  // Pushed after hello, before the snapshot; not again for the snapshot.
  EXPECT_EQ(transport->names(), (Names{"hello", "applyConfiguration", "snapshot"}));
  // One refused push, one notice: hello and snapshot both showed the differing digest, but the
  // second came within the hold.
  EXPECT_EQ(noticeTexts(), (Names{"Служба не приняла настройки: занято"}));
  transport->clear();
  queue.advance(Seconds(10));
  refresh();
  EXPECT_EQ(transport->names(), (Names{"snapshot"}));
  // The push was at 0 s, and the refresh at 10 s fell within the hold. Now it is 30 s, so the hold
  // ends at exactly thirty seconds. The names still include the snapshot of the 10 s refresh.
  queue.advance(Seconds(20));
  refresh();
  EXPECT_EQ(transport->names(), (Names{"snapshot", "snapshot", "applyConfiguration"}));

  // Equal digests: nothing, however long ago the last push was.
  service.refuse.reset();
  // Without the refusal and with equal digests the hold no longer matters: 600 s have passed and
  // still only the snapshot is asked for.
  service.digestText = digest(configuration);
  transport->clear();
  queue.advance(Seconds(600));
  refresh();
  EXPECT_EQ(transport->names(), (Names{"snapshot"}));
}

TEST_F(ClientTest, WhileAnotherUsersConnectionIsOnNothingIsSentAndOnceAllAreOffTheServiceIsTaken) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"p"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  service.otherUser = OtherUserUse::active;
  refresh();
  // Thirty passes of 20 s make 600 s, many times the 30 s hold on configuration pushes. A client
  // that merely waited out its hold would have pushed by now.
  for (int pass = 0; pass < 30; ++pass) {
    queue.advance(Seconds(20));
    refresh();
  }
  EXPECT_EQ(std::ranges::count(transport->names(), "applyConfiguration"), 0);
  EXPECT_EQ(std::ranges::count(transport->names(), "updateSecrets"), 0);
  EXPECT_EQ(client->snapshot()->otherUser, OtherUserUse::active);

  // The other user turned everything off: this configuration goes, and
  // with the next snapshot the secrets the service now misses.
  service.otherUser = OtherUserUse::idle;
  service.missing = {office.id};
  transport->clear();
  // The link is already up, so there is no hello. The snapshot itself tells the client that the
  // other user is idle, and the configuration follows it.
  refresh();
  EXPECT_EQ(transport->names(), (Names{"snapshot", "applyConfiguration"}));
  EXPECT_FALSE(service.otherUser);
  EXPECT_EQ(service.digestText, digest(configuration));
  transport->clear();
  // The secrets need a second refresh: the snapshot of the first was made while the service was
  // still the other user's, and such a snapshot names no missing secrets.
  refresh();
  EXPECT_EQ(transport->names(), (Names{"snapshot", "updateSecrets"}));
  EXPECT_TRUE(noticeTexts().empty());
}

TEST_F(ClientTest, AServiceTakenByAnotherUserWhileIdleIsTakenBackOnlyWhenTheUserSwitchesOn) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"p"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  refresh();  // this user's configuration goes; the service is this user's
  ASSERT_EQ(service.digestText, digest(configuration));
  // Unlike the test before, the service has already taken this user's configuration once. An idle
  // other user is then not enough reason to push again, or two clients would keep taking the
  // service from each other.
  service.otherUser = OtherUserUse::idle;
  transport->clear();
  for (int pass = 0; pass < 30; ++pass) {
    queue.advance(Seconds(20));
    refresh();
  }
  EXPECT_EQ(std::ranges::count(transport->names(), "applyConfiguration"), 0);

  transport->clear();
  // Set after the last refresh, so no snapshot has told the client of it. The secrets must go with
  // the switch all the same.
  service.missing = {office.id};
  awaitDone([&](PelorinClient::Done done) { client->setEnabled(office.id, true, done); });
  // The order is forced by the service: while it is the other user's it refuses all changes but a
  // configuration, and the connection needs its password before it is switched on.
  EXPECT_EQ(transport->names(),
            (Names{"applyConfiguration", "updateSecrets", "setEnabled", "snapshot"}));
  EXPECT_TRUE(noticeTexts().empty());
}

TEST_F(ClientTest, AWallClockThatStepsBackNeverHoldsPushesUp) {
  PelorinConfiguration configuration;
  configuration.profiles = {testlab::sampleProfile("Офис")};
  TimePoint wall = fromSecondsSince1970(1735689600.0);
  start(ConfigurationLoad::loaded(configuration), [&] {
    // A hold reckoned as this clock's time less that of the last push would be negative at each
    // look and never reach 30 s.
    wall -= Seconds(3600);  // an hour back at every look
    return wall;
  });
  service.digestText = "stale";
  service.refuse = "занято";
  // The queue's clock stands at 0, 30, 60 and 90 s at the four refreshes, so each finds the hold
  // over and each must push.
  for (int round = 0; round < 4; ++round) {
    refresh();
    queue.advance(Seconds(30));
  }
  EXPECT_EQ(std::ranges::count(transport->names(), "applyConfiguration"), 4);
}

TEST_F(ClientTest, MissingSecretsArePushedInIDOrderAtMostOncePerMinuteForOneSet) {
  InternalProfile office = testlab::sampleProfile("Офис");
  InternalProfile lab = testlab::sampleProfile("Лаб");
  InternalProfile empty = testlab::sampleProfile("Пусто");
  PelorinConfiguration configuration;
  configuration.profiles = {office, lab, empty};
  SecretsBundle bundle;
  bundle.internals[office.id] = {"p1"};
  bundle.internals[lab.id] = {"p2"};
  bundle.internals[empty.id] = {""};
  vault->store(bundle);
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = digest(configuration);
  // Four ids are reported, but only two lead to a push: one profile's stored password is empty,
  // and the random id belongs to no connection.
  service.missing = {office.id, lab.id, empty.id, UUID::random()};
  refresh();
  ASSERT_EQ(service.secrets.size(), 2U);  // the empty password adds nothing
  // Ordered by the text of the id, not by the order in which the service reported them.
  EXPECT_LT(service.secrets[0].id().text(), service.secrets[1].id().text());

  queue.advance(Seconds(59));
  refresh();
  EXPECT_EQ(service.secrets.size(), 2U);
  // Sixty seconds after the push the same set goes again, because the script still reports it as
  // missing. Two more changes make four.
  queue.advance(Seconds(1));
  refresh();
  EXPECT_EQ(service.secrets.size(), 4U);

  // A set that shrinks to unknown ids forgets the last push: the same set
  // reported again goes at once.
  service.missing = {UUID::random()};
  // Nothing can be sent for an unknown id, so this refresh counts as an empty set and clears the
  // memory of the last push. The known ids then go without the clock moving, which brings the four
  // changes to six.
  refresh();
  service.missing = {office.id, lab.id, empty.id};
  refresh();
  EXPECT_EQ(service.secrets.size(), 6U);
}

TEST_F(ClientTest, AFailedVaultReadHoldsSecretsPushesForFiveMinutes) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"p"}}}, {}});
  vault->failLoad("связка заблокирована");
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = digest(configuration);
  service.missing = {office.id};
  refresh();
  EXPECT_EQ(client->secretsProblem(),
            "Хранилище секретов не отдало пароли и ключи: связка заблокирована");
  // The vault works again from here on, yet the client does not find out until its hold of 300 s
  // is over: at 299 s it has not even tried a second read.
  vault->failLoad(std::nullopt);
  queue.advance(Seconds(299));
  refresh();
  EXPECT_TRUE(service.secrets.empty());
  EXPECT_EQ(vault->loads(), 1);
  // At 300 s the vault is read again, the password goes out and the problem text disappears.
  queue.advance(Seconds(1));
  refresh();
  EXPECT_EQ(service.secrets.size(), 1U);
  EXPECT_EQ(client->secretsProblem(), std::nullopt);
}

TEST_F(ClientTest, SavingAProfileSendsTheSecretOnlyWhenItsBytesChanged) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  // "é" precomposed is stored; the form holds "e" and a combining accent:
  // the same text to a reader, another password to the gateway.
  vault->store(SecretsBundle{{{office.id, {"caf\xC3\xA9"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = digest(configuration);
  refresh();
  transport->clear();

  struct Case {
    std::string password;
    Names requests;
  };
  // The first password is the bytes 63 61 66 C3 A9, the same as stored, so only the configuration
  // goes. The second, 63 61 66 65 CC 81, differs in bytes and is sent ahead of the configuration.
  // Comparing normalized text would miss it, and the gateway would refuse the old password.
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", {"applyConfiguration"}},
      {"cafe\xCC\x81", {"updateSecrets", "applyConfiguration"}},
  };
  for (const Case& entry : cases) {
    transport->clear();
    const int vaultSaves = vault->saves();
    EXPECT_EQ(saveProfile(draftFor(office, entry.password)), SaveOutcome::saved());
    EXPECT_EQ(transport->names(), entry.requests);
    // Two requests mean the secret changed, and only then is the vault written.
    EXPECT_EQ(vault->saves() - vaultSaves, entry.requests.size() == 2 ? 1 : 0);
  }
  EXPECT_EQ(vault->stored().internals.at(office.id).password, "cafe\xCC\x81");

  // After the save the digests agree: a minute of refreshes pushes nothing.
  transport->clear();
  // Thirty refreshes, 2 s apart, reach twice the 30 s hold, so a remaining difference between the
  // digests would have shown as a push.
  for (int second = 0; second < 60; second += 2) {
    queue.advance(Seconds(2));
    refresh();
  }
  EXPECT_EQ(std::ranges::count(transport->names(), "applyConfiguration"), 0);
}

TEST_F(ClientTest, AFailedVaultWriteLeavesProfilesJsonAndTheCacheAsTheyWere) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"old"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  vault->failSave("нет места");
  // The draft changes both the password and the name, so a save that went halfway would show in
  // either place.
  ProfileDraft draft = draftFor(office, "new");
  draft.profile.name = "Офис 2";
  EXPECT_EQ(saveProfile(draft),
            SaveOutcome::failed("Хранилище секретов не сохранило пароли и ключи: нет места"));
  // The vault is written before profiles.json, so its failure ends the save with nothing else
  // touched. The cache must also stay at "old", or later reads would give a password that was
  // never stored.
  EXPECT_EQ(store->saves(), 0);
  EXPECT_EQ(client->configuration(), configuration);
  EXPECT_EQ(client->secretsCache()->internals.at(office.id).password, "old");
  EXPECT_TRUE(client->secretsSaveFailedAt().has_value());
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(ClientTest, AProfilesJsonThatIsNotWrittenTakesTheWrittenSecretBack) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"old"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  // Here the vault write succeeds and the later profiles.json write fails. The old password has to
  // be written back, in the vault as well as in the cache, so that secrets and profiles still
  // belong together.
  store->failSave("диск только для чтения");
  EXPECT_EQ(saveProfile(draftFor(office, "new")),
            SaveOutcome::failed("Не удалось записать profiles.json: диск только для чтения"));
  EXPECT_EQ(client->secretsCache()->internals.at(office.id).password, "old");
  EXPECT_EQ(vault->stored().internals.at(office.id).password, "old");
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(ClientTest, ASecretTheServiceMissedIsSentWhenItIsBack) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"old"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = digest(configuration);
  refresh();
  service.gone = true;
  // Saving counts as done once it is stored locally. An absent service changes only the notice,
  // not the outcome.
  EXPECT_EQ(saveProfile(draftFor(office, "new")), SaveOutcome::saved());
  EXPECT_EQ(noticeTexts(),
            (Names{"Сохранено. Служба сейчас не отвечает: настройки уйдут к ней, когда она "
                   "появится."}));
  refresh();
  EXPECT_FALSE(client->isReady());

  // The service comes back with the old password and reports nothing
  // missing: the new one is sent anyway, once.
  service.gone = false;
  service.secrets.clear();
  // The first refresh finds the service again and sends what it missed. The second shows that the
  // debt is then forgotten, since the count below must stay at one.
  refresh();
  refresh();
  ASSERT_EQ(service.secrets.size(), 1U);
  EXPECT_EQ(service.secrets[0],
            (SecretsChange{SecretsChange::Internal{office.id, InternalSecrets{"new"}}}));
}

TEST_F(ClientTest, SavingAnExitWithAnEmptiedPrivateKeyKeepsTheStoredOne) {
  ExitProfile exit = testlab::sampleExit("NL");
  PelorinConfiguration configuration;
  configuration.exits = {exit};
  vault->store(SecretsBundle{{}, {{exit.id, ExitSecrets{testlab::kKeyA, ""}}}});
  start(ConfigurationLoad::loaded(configuration));
  ExitDraft draft = ExitDraft::init(exit, ExitSecrets{testlab::kKeyA, ""}, false, false);
  // An emptied private key field means "leave as it is", not "delete". The preshared key changes
  // alongside it, so there is a new bundle to write and send.
  draft.privateKey = "";
  draft.presharedKey = testlab::kKeyB;
  ASSERT_TRUE(draft.keepsStoredPrivateKey());
  EXPECT_EQ(await<SaveOutcome>([&](auto reply) { client->saveExit(draft, reply); }),
            SaveOutcome::saved());
  // The change sent carries both keys, with the stored private key filled in. Sending the empty
  // field would cost the service its key.
  EXPECT_EQ(vault->stored().exits.at(exit.id), (ExitSecrets{testlab::kKeyA, testlab::kKeyB}));
  ASSERT_EQ(service.secrets.size(), 1U);
  EXPECT_EQ(
      service.secrets[0],
      (SecretsChange{SecretsChange::Exit{exit.id, ExitSecrets{testlab::kKeyA, testlab::kKeyB}}}));
}

TEST_F(ClientTest, AForcedReloadDuringAWriteBackKeepsTheUnsavedValues) {
  InternalProfile office = testlab::sampleProfile("Офис");
  vault->store(SecretsBundle{{{office.id, {"old"}}}, {}});
  start();
  // Fills the cache with "old" first, so that the forced reload has something to replace.
  ASSERT_TRUE(await<std::optional<SecretsBundle>>([&](auto reply) {
                client->loadSecrets(false, reply);
              }).has_value());
  // The reload reads the vault before the write lands.
  vault->staleLoad(vault->stored());
  bool reloaded = false;
  client->reloadSecrets([&](bool available) { reloaded = available; });
  // Success is reported as an empty value, so the variable starts with a text. Otherwise a
  // callback that never came would look like a success.
  std::optional<std::string> written = "not yet";
  client->setInternalPassword(office.id, "new", [&](auto error) { written = error; });
  // Both operations run in this one drain. The reload brings "old" from before the write and must
  // not put it over the "new" that was set in the meantime.
  queue.runUntilIdle();
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(written, std::nullopt);
  EXPECT_EQ(client->secretsCache()->internals.at(office.id).password, "new");
}

TEST_F(ClientTest, InternalSecretsAreNoneOnlyWithoutABundle) {
  InternalProfile office = testlab::sampleProfile("Офис");
  vault->failLoad("заблокировано");
  start();
  // No value means the vault could not be read; an empty InternalSecrets means it was read and has
  // nothing for this id. Callers need the difference, or a locked vault would look like a password
  // that was never set.
  EXPECT_EQ(await<std::optional<InternalSecrets>>(
                [&](auto reply) { client->internalSecrets(office.id, reply); }),
            std::nullopt);
  vault->failLoad(std::nullopt);
  // The clock has not moved since the failed read, so the five-minute hold on pushes does not stop
  // a read that is asked for directly.
  EXPECT_EQ(await<std::optional<InternalSecrets>>(
                [&](auto reply) { client->internalSecrets(office.id, reply); }),
            InternalSecrets{});
  EXPECT_EQ(
      await<std::optional<ExitSecrets>>([&](auto reply) { client->exitSecrets(office.id, reply); }),
      ExitSecrets{});
}

TEST_F(ClientTest, SyncRequestsDuringAPassCostOneMorePass) {
  PelorinConfiguration configuration;
  configuration.iCloud.enabled = true;
  start(ConfigurationLoad::loaded(configuration));
  int passes = 0;
  std::vector<PelorinClient::Done> running;
  // Keeps the end of each pass in the test's hands, so that requests can arrive while a pass is
  // still running.
  client->setSyncPass([&](PelorinClient&, PelorinClient::Done done) {
    ++passes;
    running.push_back(std::move(done));
  });
  int finished = 0;
  client->syncNow(false, true, [&] { ++finished; });
  client->syncNow(false, true, [&] { ++finished; });
  client->syncNow(true, true, [&] { ++finished; });
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(client->syncBookkeeping().replacePending);
  // Ending the first pass starts one more for the two calls that came during it, not one for each.
  // No caller is told yet, not even the first: all three hear after the second pass.
  running.back()();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(finished, 0);
  running.back()();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(finished, 3);
}

TEST_F(ClientTest, AnUnreadableProfilesJsonIsNamedAndOneNotSetAsideIsNeverWritten) {
  {
    start(
        ConfigurationLoad::recovered("/home/u/.config/pelorin/profiles.json.broken-1", "не JSON"));
    EXPECT_EQ(client->storageProblem(),
              "Файл настроек не прочитался (не JSON). Он сохранён как "
              "«/home/u/.config/pelorin/profiles.json.broken-1», Пелорин начал с пустых "
              "настроек.");
    EXPECT_FALSE(client->storageLocked());
  }
  // With no path the damaged file is still in its place, and writing would destroy it. The client
  // therefore locks its storage, whereas the copy set aside in the block above leaves it free to
  // write.
  start(ConfigurationLoad::recovered(std::nullopt, "нет доступа"));
  ASSERT_TRUE(client->storageLocked());
  InternalProfile office = testlab::sampleProfile("Офис");
  // The save fails with the same text that storageProblem shows, and before the vault is touched,
  // so no secret is stored for a profile that could not be.
  EXPECT_EQ(saveProfile(draftFor(office, "p")), SaveOutcome::failed(*client->storageProblem()));
  EXPECT_EQ(store->saves(), 0);
  EXPECT_EQ(vault->saves(), 0);
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(ClientTest, ADamagedProfilesJsonIsSetAsideAndTheClientStartsEmpty) {
  testlab::TempDirectory folder;
  const std::string path = folder.file("profiles.json");
  // The JSON is cut off inside the list. The stream is a temporary, closed at the end of this
  // statement, so the text is on disk before the store reads it.
  std::ofstream(path) << "{\"profiles\": [";
  auto profiles = std::make_shared<ProfileStore>(path, std::make_shared<LocalFileStore>());
  client = PelorinClient::make(
      queue, PelorinClient::Parts{transport, vault, profiles, nullptr, nullptr, queue.wallClock()});
  ASSERT_TRUE(client->storageProblem().has_value());
  // The reason in brackets and the ending after ".broken-" are not fixed here, so only the text
  // around them is compared.
  EXPECT_TRUE(client->storageProblem()->starts_with("Файл настроек не прочитался ("));
  EXPECT_NE(client->storageProblem()->find("). Он сохранён как «" + path + ".broken-"),
            std::string::npos)
      << *client->storageProblem();
  EXPECT_TRUE(client->storageProblem()->ends_with("», Пелорин начал с пустых настроек."));
  EXPECT_FALSE(client->storageLocked());
  EXPECT_EQ(client->configuration(), PelorinConfiguration{});
}

TEST_F(ClientTest, DeletingForgetsTheSecretsHereAndAtTheServiceEvenAfterItWasAway) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  // The id is listed twice on purpose: deleting must take out every occurrence, not just the
  // first.
  configuration.iCloud.profiles = {office.id, office.id};
  vault->store(SecretsBundle{{{office.id, {"p"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = digest(PelorinConfiguration{});
  refresh();

  // An id that exists nowhere: nothing is written or sent.
  transport->clear();
  awaitDone([&](PelorinClient::Done done) { client->deleteConnection(UUID::random(), done); });
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_EQ(store->saves(), 0);

  service.gone = true;
  // The connection goes from the configuration, the iCloud list and the vault at once, although
  // the service cannot be told.
  awaitDone([&](PelorinClient::Done done) { client->deleteConnection(office.id, done); });
  EXPECT_TRUE(client->configuration().profiles.empty());
  EXPECT_TRUE(client->configuration().iCloud.profiles.empty());
  EXPECT_FALSE(vault->stored().internals.contains(office.id));
  service.gone = false;
  refresh();
  // The removal is owed to the service like a changed password: sent when it is back, and not
  // repeated by this second refresh.
  refresh();
  EXPECT_EQ(service.secrets,
            (std::vector<SecretsChange>{SecretsChange{SecretsChange::Remove{office.id}}}));
}

TEST_F(ClientTest, ObserversAreToldOfChangesOnly) {
  start();
  std::vector<PelorinClient::Field> told;
  const auto id = client->addObserver([&](PelorinClient::Field field) { told.push_back(field); });
  service.digestText = digest(PelorinConfiguration{});
  refresh();
  refresh();  // the same snapshot again
  using Field = PelorinClient::Field;
  EXPECT_EQ(told, (std::vector<Field>{Field::link, Field::snapshot}));
  // Equal to the configuration already held, so observers hear nothing. The toggle that follows is
  // a change and is reported; the notice comes after the observer has been removed.
  client->setConfiguration(PelorinConfiguration{});
  client->markPendingToggle(UUID::random(), true);
  client->removeObserver(id);
  client->postNotice(ClientNotice::Kind::info, "a");
  EXPECT_EQ(told, (std::vector<Field>{Field::link, Field::snapshot, Field::pendingToggles}));
}

TEST_F(ClientTest, RefreshLoopMovesTheLegacyListAndEndsWhenCancelledWhileAsleep) {
  PelorinConfiguration configuration;
  // An entry in the older list form. The loop must move it into a named set of its own and save
  // that before the test looks.
  configuration.directList.addresses = {"203.0.113.0/24"};
  start(ConfigurationLoad::loaded(configuration));
  CancellationToken token;
  bool ended = false;
  client->runRefreshLoop(2.0, token, [&] { ended = true; });
  queue.runUntilIdle();
  ASSERT_TRUE(store->saved().has_value());
  EXPECT_TRUE(store->saved()->directList.empty());
  ASSERT_EQ(store->saved()->direct.ownSets.size(), 1U);
  EXPECT_EQ(store->saved()->direct.ownSets[0].name, "Мои записи");
  // The loop refreshes at 0, 2 and 4 s, which makes three snapshots.
  queue.advance(Seconds(4));
  EXPECT_EQ(std::ranges::count(transport->names(), "snapshot"), 3);

  transport->clear();
  // The loop is asleep until 6 s. Cancelling must end it without the clock moving; the ten seconds
  // that follow show that no wake-up is left behind.
  token.cancel();
  queue.runUntilIdle();
  EXPECT_TRUE(ended);
  queue.advance(Seconds(10));
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(ClientTest, PrivateRelayCheckRunsAtMostOnceAMinuteAndNamesTheSuspects) {
  store = std::make_shared<MemoryConfigurationStore>(ConfigurationLoad::fresh());
  int asked = 0;
  bool relayOn = true;
  // Built by hand because start() has no way to pass a resolver.
  PelorinClient::Parts parts{transport,        vault, store, nullptr, [] { return "pc"; },
                             queue.wallClock()};
  // The reference name always resolves, while other names resolve only with the relay off. A
  // working reference beside a failing connection name is what makes the connection a suspect; if
  // both failed, the cause could be the resolver itself.
  parts.resolve = [&](const std::string& name) -> std::optional<bool> {
    ++asked;
    return name == PrivateRelayCheck::kReferenceDomain || !relayOn;
  };
  client = PelorinClient::make(queue, std::move(parts));
  const UUID office = UUID::random();
  transport->setAnswer([&](const HelperRequest& request) -> std::optional<HelperTransportResult> {
    if (request.as<HelperRequest::Snapshot>()) {
      EngineSnapshot snapshot;
      snapshot.configurationDigest = service.digestText;
      SessionSnapshot session;
      session.id = office;
      session.status = ConnectionStatus::connected;
      session.domains = {DomainStatus{"intranet.corp", {*IPv4Address::parse("10.1.2.3")}, {}}};
      snapshot.sessions = {session};
      return HelperResponse{HelperResponse::Snapshot{snapshot}};
    }
    return service.answer()(request);
  });
  refresh();
  EXPECT_EQ(client->privateRelaySuspects(), std::set<UUID>{office});
  EXPECT_EQ(asked, 2);  // the reference, then the office's name

  relayOn = false;
  queue.advance(Seconds(30));
  refresh();
  EXPECT_EQ(asked, 2);  // not yet a minute
  // Sixty seconds after the first check the second may run: two more questions make four. The name
  // now resolves, so the suspect is dropped.
  queue.advance(Seconds(30));
  refresh();
  EXPECT_EQ(asked, 4);
  EXPECT_TRUE(client->privateRelaySuspects().empty());
}

TEST_F(ClientTest, RefreshLoopCancelledDuringARefreshEndsOnceTheRefreshIsAnswered) {
  start();
  transport->setAnswer([](const HelperRequest&) -> std::optional<HelperTransportResult> {
    return std::nullopt;  // every request waits for the test
  });
  CancellationToken token;
  bool ended = false;
  client->runRefreshLoop(2.0, token, [&] { ended = true; });
  queue.runUntilIdle();
  ASSERT_EQ(transport->requests().size(), 1U);
  token.cancel();
  queue.runUntilIdle();
  // Cancelling does not cut off a refresh that is waiting for its answer. The loop ends only after
  // the reply, so its end also means that nothing of it is still running.
  EXPECT_FALSE(ended);  // the refresh still runs
  transport->reply(0, HelperResponse::failure("Служба перезапускается"));
  queue.runUntilIdle();
  EXPECT_TRUE(ended);
  queue.advance(Seconds(10));
  // Still just the one request: the failed greeting is not followed by a snapshot, and the
  // cancelled loop does not start another round.
  EXPECT_EQ(transport->requests().size(), 1U);
}

TEST_F(ClientTest, SwitchingOnPushesMissingSecretsFirstAndASlowSwitchRefreshesBetween) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  vault->store(SecretsBundle{{{office.id, {"p"}}}, {}});
  start(ConfigurationLoad::loaded(configuration));
  service.digestText = digest(configuration);
  service.missing = {office.id};
  // This starts the one-minute hold for the set. The switch below comes at the same virtual time
  // and must send the secrets all the same.
  refresh();  // pushes the secrets once
  transport->clear();

  // The switch is held for 2 s.
  transport->setAnswer([&](const HelperRequest& request) -> std::optional<HelperTransportResult> {
    if (request.as<HelperRequest::SetEnabled>()) return std::nullopt;
    return service.answer()(request);
  });
  bool switched = false;
  client->setEnabled(office.id, true, [&] { switched = true; });
  queue.runUntilIdle();
  // The wanted state is shown while the answer is still out; it is cleared further down, even
  // though the switch was refused.
  EXPECT_EQ(client->pendingToggles().at(office.id), true);
  queue.advance(Seconds(2));
  transport->reply(0, HelperResponse::failure("Шлюз занят"));
  queue.runUntilIdle();
  EXPECT_TRUE(switched);
  // One snapshot is taken while the switch is held and one after its answer, so the user sees
  // progress with a slow gateway.
  EXPECT_EQ(transport->names(), (Names{"updateSecrets", "setEnabled", "snapshot", "snapshot"}));
  EXPECT_TRUE(client->pendingToggles().empty());
  EXPECT_EQ(noticeTexts(), (Names{"Шлюз занят"}));
}

TEST_F(ClientTest, TrustingAFingerprintTakesOnlyTheOneTheServiceReported) {
  InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  start(ConfigurationLoad::loaded(configuration));
  const std::string reported(64, 'a');
  service.digestText = digest(configuration);
  transport->setAnswer([&](const HelperRequest& request) -> std::optional<HelperTransportResult> {
    if (request.as<HelperRequest::Snapshot>()) {
      EngineSnapshot snapshot;
      snapshot.configurationDigest = service.digestText;
      SessionSnapshot session;
      session.id = office.id;
      session.certificateSHA256 = reported;
      snapshot.sessions = {session};
      return HelperResponse{HelperResponse::Snapshot{snapshot}};
    }
    return service.answer()(request);
  });
  refresh();
  auto trust = [&](std::string expected) {
    return await<SaveOutcome>(
        [&](auto reply) { client->trustCertificate(office.id, expected, reply); });
  };
  // The user confirmed a fingerprint other than the one now reported, so nothing is saved.
  // Otherwise a certificate nobody had looked at would become trusted.
  EXPECT_EQ(trust(std::string(64, 'b')),
            SaveOutcome::failed("Сертификат изменился, проверьте ещё раз"));
  std::string upper;
  // Gives "AA:AA:...", 32 pairs. Without the colons and in lower case these are the 64 letters "a"
  // that the service reported, so both forms must match.
  for (int i = 0; i < 32; ++i) upper += i == 0 ? "AA" : ":AA";
  EXPECT_EQ(trust(upper), SaveOutcome::saved());
  EXPECT_EQ(trust(reported), SaveOutcome::saved());
  // Two accepted calls leave one entry: it is stored in the plain lower-case form and not added a
  // second time.
  EXPECT_EQ(client->configuration().profile(office.id)->trustedCertificates, (Names{reported}));
  // Each accepted call switches the connection on, even when the fingerprint was already trusted.
  // The refused one does not, which leaves two.
  EXPECT_EQ(std::ranges::count(transport->names(), "setEnabled"), 2);
}

}  // namespace
}  // namespace pelorin::pelorin_client_test
