/*
 * Runs the direct-set commands from end to end: JSON lines go through a dispatcher into the model
 * and its client, and come back as replies that are read like the interface reads them. The
 * service is a scripted transport, the vault and the configuration store live in memory, and a
 * virtual queue supplies both the threads of control and the clock, so a test decides when time
 * passes. Most checks compare three places that have to agree: the reply, the client's
 * configuration and what the store was given. The fixture greets the dispatcher with hello before
 * a test sends its first command.
 */
#include "agent/directsets/agent_direct_sets.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/model/agent_model.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"
#include "core/validation/direct_entry_check.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/site/catalog_signer.h"
#include "testlab/site/fake_site.h"

namespace pelorin::agent_direct_sets_test {
namespace {

using testlab::ScriptedTransport;

// Catalogues that never come, counting the requests.
class FailingCatalogs final : public DirectSetCatalogTransport {
 public:
  std::optional<DirectSetCatalogReply> fetch(const std::string& country,
                                             const std::optional<std::string>&) override {
    // Recorded before the throw, so that a failed request still counts.
    countries.push_back(country);
    throw DirectSetCatalogFailure("Сайт ответил ошибкой 500");
  }
  std::vector<std::string> countries;
};

// The model behind a dispatcher, over a daemon client whose service always
// agrees; every reply is read back as the interface reads it.
class DirectSetCommands : public ::testing::Test {
 protected:
  // The answers are scripted before the client is made, so whatever the client asks first already
  // has a reply. The chain is then built from the bottom up: store, client, model, dispatcher,
  // each needing the one before it.
  void SetUp() override {
    L10n::setLanguage(AppLanguage::ru);
    transport->setAnswer([](const HelperRequest& request) -> std::optional<HelperTransportResult> {
      if (request.as<HelperRequest::Hello>()) {
        return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", 3, "d"}}};
      }
      if (request.as<HelperRequest::Snapshot>()) {
        return HelperResponse{HelperResponse::Snapshot{EngineSnapshot{}}};
      }
      // Anything else, a new configuration included, is accepted, so a command in these tests is
      // not held up by the service.
      return HelperResponse::ok();
    });
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(PelorinConfiguration{}));
    client =
        PelorinClient::make(queue, PelorinClient::Parts{transport, vault, store, nullptr,
                                                        [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, std::make_shared<testlab::FakeAgentPlatform>(),
                                         queue.wallClock());
    // Fixed here so that the expected country does not depend on the locale of the machine running
    // the tests.
    model->directSets().setLocaleCountry([] { return std::string("RU"); });
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
    // The hello takes id 1; lastID therefore starts at 1 and the first command goes out with id 2.
    send(R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1",)"
         R"("protocol":{"major":1,"minor":7}}})");
  }
  // The repeating tasks are cancelled before the queue is drained, and the drain happens while the
  // fixture's members still exist. The language is shared by the whole process, so it is put back
  // for whichever test runs next.
  void TearDown() override {
    model->cancelTasks();
    queue.runUntilIdle();
    L10n::setLanguage(AppLanguage::ru);
  }

  // The line is handled on the queue, and the queue is then drained because the reply may come
  // from work queued later. The callback writes to a local variable, which is read after the
  // drain. With no reply the result is a null value, which has no "ok" and so fails the check in
  // sets.
  JSONValue send(const std::string& line) {
    std::optional<std::string> reply;
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    queue.runUntilIdle();
    if (!reply) return JSONValue();
    return parseJSON(*reply);
  }
  // Null arguments leave the "args" key out of the line altogether; a test that wants an empty
  // object on the wire has to pass one.
  JSONValue command(const std::string& name, const JSONValue& args = JSONValue()) {
    JSONValue line{{"cmd", name}, {"id", ++lastID}};
    if (!args.is_null()) line["args"] = args;
    return send(line.dump());
  }
  // The direct-sets reply of a command that must succeed.
  DirectSetsReply sets(const std::string& name, const JSONValue& args = JSONValue()) {
    const JSONValue answer = command(name, args);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer.dump();
    // EXPECT_TRUE records the failure but carries on, so this return keeps a missing "ok" from
    // being read.
    if (!answer.contains("ok")) return {};
    return DirectSetsReply::fromJSON(JSONReader(answer["ok"], AgentFraming::kDates));
  }
  // The client's live settings, not what the store was given. It is a reference, so a test that
  // compares before and after has to take a copy first.
  const DirectSettings& stored() const { return client->configuration().direct; }

  // Declared first and so destroyed last, after the client and the model that were built on it.
  VirtualWorkQueue queue;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  int lastID = 1;
};

TEST_F(DirectSetCommands, OwnSetsAreSavedSwitchedAndDeleted) {
  // The name loses its outer spaces, while the text keeps its comment and spacing. Its two lines
  // count as two entries, one network and one domain, which is where both effective counts of 1
  // come from.
  DirectSetsReply reply = sets(
      "directSets.saveOwn", {{"name", "  Офис "}, {"text", "10.1.0.0/16  # сеть\ncorp.example"}});
  EXPECT_EQ(reply.saved, true);
  EXPECT_EQ(reply.problem, std::nullopt);
  ASSERT_EQ(reply.own.size(), 1u);
  EXPECT_EQ(reply.own[0].name, "Офис");
  EXPECT_TRUE(reply.own[0].enabled) << "a new set is switched on";
  EXPECT_EQ(reply.own[0].count, 2);
  EXPECT_EQ(reply.own[0].text, "10.1.0.0/16  # сеть\ncorp.example");
  EXPECT_EQ(reply.effectiveNetworks, 1);
  EXPECT_EQ(reply.effectiveDomains, 1);
  ASSERT_TRUE(store->saved());
  ASSERT_EQ(store->saved()->direct.ownSets.size(), 1u);
  // The request named no id, so the one made for the set has to be the same in the store and in
  // the reply.
  const UUID id = store->saved()->direct.ownSets[0].id;
  EXPECT_EQ(reply.own[0].id, id.text());

  // Read as raw JSON, because the test is about keys being absent, which a parsed reply would show
  // in the same way as an empty value.
  const JSONValue off = command("directSets.setOwn", {{"id", id.text()}, {"enabled", false}});
  EXPECT_FALSE(off["ok"].contains("saved")) << "only saveOwn reports a save";
  EXPECT_FALSE(off["ok"].contains("problem"));
  EXPECT_FALSE(off["ok"]["own"][0]["enabled"].get<bool>());
  EXPECT_FALSE(store->saved()->direct.ownSets[0].enabled);

  reply = sets("directSets.saveOwn",
               {{"id", id.text()}, {"name", "Офис"}, {"text", "corp.example\nmail.example"}});
  EXPECT_EQ(reply.saved, true);
  ASSERT_EQ(reply.own.size(), 1u) << "saved in place";
  EXPECT_FALSE(reply.own[0].enabled) << "saving keeps the switch as the user left it";
  EXPECT_EQ(reply.own[0].count, 2);
  EXPECT_EQ(reply.effectiveNetworks, 0);

  // An id that matches no stored set creates a set under that id, placed after the existing one
  // and switched on.
  const UUID chosen = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  reply =
      sets("directSets.saveOwn", {{"id", chosen.text()}, {"name", "Банки"}, {"text", "192.0.2.7"}});
  ASSERT_EQ(reply.own.size(), 2u);
  EXPECT_EQ(reply.own[1].id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F") << "an unknown id is kept";
  EXPECT_TRUE(reply.own[1].enabled);

  reply = sets("directSets.deleteOwn", {{"id", id.text()}});
  ASSERT_EQ(reply.own.size(), 1u);
  EXPECT_EQ(reply.own[0].name, "Банки");
  EXPECT_EQ(reply.saved, std::nullopt);
  EXPECT_EQ(store->saved()->direct.ownSets.size(), 1u);
}

// The window lists the direct domains from the agent's state: a command's
// answer comes after the state holds the service's list as the command left
// it, not at the next refresh of the snapshot.
TEST_F(DirectSetCommands, TheStateHoldsTheServicesDomainsOnceACommandAnswers) {
  // A service whose snapshot lists the domains of the configuration it was
  // last given.
  auto listed = std::make_shared<std::vector<std::string>>();
  // The list is captured as a shared pointer by value, since TearDown still runs the queue after
  // the locals of the test body are gone.
  transport->setAnswer(
      [listed](const HelperRequest& request) -> std::optional<HelperTransportResult> {
        if (request.as<HelperRequest::Hello>()) {
          return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", 3, "d"}}};
        }
        if (const auto* apply = request.as<HelperRequest::ApplyConfiguration>()) {
          *listed = apply->configuration.directList.domains;
        }
        if (request.as<HelperRequest::Snapshot>()) {
          EngineSnapshot snapshot;
          for (const std::string& name : *listed) snapshot.directDomains.push_back({name, {}, {}});
          return HelperResponse{HelperResponse::Snapshot{snapshot}};
        }
        return HelperResponse::ok();
      });
  queue.runSync([&] { client->refresh(); });
  queue.runUntilIdle();
  // The steps below say nothing about a client that is not ready, so the test stops here in that
  // case.
  ASSERT_TRUE(client->isReady());
  // A state without a snapshot reads as an empty list.
  const auto domains = [&] {
    std::vector<std::string> names;
    const AgentState state = model->state();
    if (state.snapshot) {
      for (const DomainStatus& each : state.snapshot->directDomains) names.push_back(each.name);
    }
    return names;
  };
  // Ids are made during the save, so the test has to look them up by the set's name.
  const auto ownID = [&](const std::string& name) {
    for (const OwnDirectSet& set : stored().ownSets) {
      if (set.name == name) return set.id.text();
    }
    return std::string();
  };

  // Each command, and the service's domains in the state when it answered.
  struct Step {
    std::string what;
    std::string name;
    // A function rather than a value: the id of a set exists only after an earlier step has saved
    // it, so the arguments are built just before their step is sent.
    std::function<JSONValue()> args;
    std::vector<std::string> domains;
  };
  // The steps build on each other, so their order matters. kept.example is in both sets and is
  // listed once; deleting the first set removes example.org but leaves kept.example, which the
  // second set still holds.
  const std::vector<Step> steps{
      {"a new set",
       "directSets.saveOwn",
       [] {
         return JSONValue{{"name", "Работа"}, {"text", "example.org\nkept.example"}};
       },
       {"example.org", "kept.example"}},
      {"a second set with one of them",
       "directSets.saveOwn",
       [] {
         return JSONValue{{"name", "Дом"}, {"text", "kept.example"}};
       },
       {"example.org", "kept.example"}},
      {"the only set with example.org deleted",
       "directSets.deleteOwn",
       [&] {
         return JSONValue{{"id", ownID("Работа")}};
       },
       {"kept.example"}},
      {"the last set switched off",
       "directSets.setOwn",
       [&] {
         return JSONValue{{"id", ownID("Дом")}, {"enabled", false}};
       },
       {}},
      {"switched on again",
       "directSets.setOwn",
       [&] {
         return JSONValue{{"id", ownID("Дом")}, {"enabled", true}};
       },
       {"kept.example"}},
  };
  for (const Step& step : steps) {
    // Sent by hand instead of through send, which drains the queue before it returns. By then a
    // late refresh could have filled in the state, and the test would pass without the answer
    // having waited for it.
    const JSONValue line{{"cmd", step.name}, {"id", ++lastID}, {"args", step.args()}};
    std::optional<std::vector<std::string>> atAnswer;
    queue.runSync([&] {
      dispatcher->handleLine(line.dump(), [&](std::string text) {
        EXPECT_TRUE(parseJSON(text).contains("ok")) << step.what << ": " << text;
        atAnswer = domains();
      });
    });
    queue.runUntilIdle();
    // The optional tells a command that was not answered from one answered while the list was
    // empty, as the switched-off step expects.
    ASSERT_TRUE(atAnswer) << step.what;
    EXPECT_EQ(*atAnswer, step.domains) << step.what;
  }
}

TEST_F(DirectSetCommands, RefusedSetsAndBadArgumentsChangeNothing) {
  sets("directSets.saveOwn", {{"name", "Банки"}, {"text", "192.0.2.0/24"}});
  const DirectSettings before = stored();
  // Equal settings would not reveal a save that wrote the same contents again, so the number of
  // saves is compared as well.
  const int saves = store->saves();

  struct Case {
    std::string what;
    AppLanguage language;
    JSONValue args;
    std::string problem;
  };
  const std::vector<Case> cases{
      {"name of spaces",
       AppLanguage::ru,
       {{"name", " \t "}, {"text", "a.example"}},
       "Укажите название набора"},
      {"name taken in another case",
       AppLanguage::ru,
       {{"name", " бАНКИ"}, {"text", ""}},
       "Набор с таким названием уже есть"},
      {"English", AppLanguage::en, {{"name", ""}, {"text", ""}}, "Enter a set name"},
      {"second entry refused",
       AppLanguage::ru,
       {{"name", "Офис"}, {"text", "192.0.2.1\n300.1.1.1/8  # плохо"}},
       ""},
  };
  for (const Case& c : cases) {
    L10n::setLanguage(c.language);
    // An empty expectation stands for the entry check's own message. It is fetched after the
    // language is set, so both texts are in the same language, and without the "# плохо" comment,
    // which is not part of the entry.
    const std::string problem =
        c.problem.empty() ? DirectEntryCheck::check("300.1.1.1/8").problem()->message : c.problem;
    const DirectSetsReply reply = sets("directSets.saveOwn", c.args);
    EXPECT_EQ(reply.saved, false) << c.what;
    EXPECT_EQ(reply.problem, problem) << c.what;
    EXPECT_EQ(reply.own.size(), 1u) << c.what;
    EXPECT_EQ(stored(), before) << c.what;
    EXPECT_EQ(store->saves(), saves) << c.what;
  }
  L10n::setLanguage(AppLanguage::ru);

  struct BadCall {
    std::string name;
    JSONValue args;
  };
  // Malformed calls come back as errors, unlike the refused sets above, which answer "ok" with
  // saved set to false. The calls lack a required argument or carry an id that is no UUID; "banks"
  // is a catalogue id and does not fit an own set. The empty object in the last one makes sure
  // "args" is still sent.
  const std::vector<BadCall> bad{
      {"directSets.saveOwn", {{"name", "Офис"}}},
      {"directSets.saveOwn", {{"id", "not-an-id"}, {"name", "Офис"}, {"text", ""}}},
      {"directSets.setOwn", {{"id", "banks"}, {"enabled", true}}},
      {"directSets.setCatalog", {{"id", "banks"}}},
      {"directSets.deleteOwn", JSONValue::object()},
  };
  for (const BadCall& c : bad) {
    EXPECT_EQ(command(c.name, c.args)["error"]["code"], "invalidArguments") << c.args.dump();
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(store->saves(), saves);
}

TEST_F(DirectSetCommands, ASaveThatFailsIsNotReportedAsSaved) {
  sets("directSets.saveOwn", {{"name", "Банки"}, {"text", "192.0.2.0/24"}});
  const UUID id = stored().ownSets.at(0).id;
  const DirectSettings before = stored();
  // The store refuses saves with this text until the failure is cleared below.
  store->failSave("Нет места на диске");
  // One new set and one edit of an existing set, since both have to leave the live settings as
  // they were.
  for (const JSONValue& args : {
           JSONValue{{"name", "Офис"}, {"text", "corp.example"}},
           JSONValue{{"id", id.text()}, {"name", "Банки"}, {"text", "198.51.100.0/24"}},
       }) {
    const DirectSetsReply reply = sets("directSets.saveOwn", args);
    EXPECT_EQ(reply.saved, false) << args.dump();
    ASSERT_TRUE(reply.problem) << args.dump();
    EXPECT_TRUE(reply.problem->starts_with("Набор не сохранён: ")) << *reply.problem;
    EXPECT_NE(reply.problem->find("Нет места на диске"), std::string::npos) << *reply.problem;
    EXPECT_EQ(stored(), before);
  }
  // The same new set is then saved under the same name, which would be refused as taken if the
  // failed attempt had left anything behind.
  store->failSave(std::nullopt);
  EXPECT_EQ(sets("directSets.saveOwn", {{"name", "Офис"}, {"text", "corp.example"}}).saved, true);
}

// Another error notice can come after the save's own failure (a sync pass,
// another change failing): the reply still names what stopped this save.
TEST_F(DirectSetCommands, AFailedSaveNamesItsOwnFailureThoughANewerErrorCameAfterIt) {
  const std::string later = "Синхронизация не удалась: сайт не отвечает";
  bool posted = false;
  // Plays the newer error: as soon as the store's failure appears as the last notice, a second
  // error is posted on top of it. The flag is raised before posting, because the new notice can
  // call this observer again.
  client->addObserver([&](PelorinClient::Field field) {
    if (field != PelorinClient::Field::notices || posted || client->notices().empty()) return;
    if (client->notices().back().text.find("Нет места на диске") == std::string::npos) return;
    posted = true;
    client->postNotice(ClientNotice::Kind::error, later);
  });
  store->failSave("Нет места на диске");
  const DirectSetsReply reply =
      sets("directSets.saveOwn", {{"name", "Офис"}, {"text", "corp.example"}});
  // Without this check the test would also pass when the second notice came too late to matter, or
  // not at all.
  ASSERT_TRUE(posted) << "the newer notice came before the reply";
  ASSERT_EQ(client->notices().back().text, later);
  EXPECT_EQ(reply.saved, false);
  ASSERT_TRUE(reply.problem);
  EXPECT_TRUE(reply.problem->starts_with("Набор не сохранён: ")) << *reply.problem;
  EXPECT_NE(reply.problem->find("Нет места на диске"), std::string::npos) << *reply.problem;
  EXPECT_EQ(reply.problem->find(later), std::string::npos) << *reply.problem;
  EXPECT_TRUE(stored().ownSets.empty());
}

TEST_F(DirectSetCommands, WithoutTheSiteCatalogueTheSwitchesStillWork) {
  const JSONValue got = command("directSets.get");
  EXPECT_FALSE(got["ok"].contains("saved"));
  EXPECT_FALSE(got["ok"].contains("problem"));
  EXPECT_FALSE(got["ok"].contains("message"));
  // No catalogue sync has been set up here, so a refresh has nothing to ask and the status stays
  // idle.
  DirectSetsReply reply = sets("directSets.refresh");
  EXPECT_FALSE(reply.catalogAvailable);
  EXPECT_EQ(reply.status, "idle");
  EXPECT_EQ(reply.country, "RU") << "from the locale while nothing is cached";
  EXPECT_EQ(reply.countryName, "Россия");

  // Switching works on bare ids: they are stored as enabled though no catalogue describes them,
  // and the reply lists them as missing.
  sets("directSets.setCatalog", {{"id", "banks"}, {"enabled", true}});
  reply = sets("directSets.setCatalog", {{"id", "shops"}, {"enabled", true}});
  EXPECT_EQ(reply.missing, (std::vector<std::string>{"banks", "shops"}));
  EXPECT_TRUE(reply.catalog.empty());
  reply = sets("directSets.setCatalog", {{"id", "banks"}, {"enabled", false}});
  EXPECT_EQ(reply.missing, (std::vector<std::string>{"shops"}));
  ASSERT_TRUE(store->saved());
  EXPECT_EQ(store->saved()->direct.enabledCatalogSets, (std::vector<std::string>{"shops"}));
}

TEST_F(DirectSetCommands, CatalogueFromTheFakeSite) {
  testlab::FakeSite site;
  testlab::CatalogSigner signer;
  // The sync's own country is DE while the fixture's locale gives RU, so the country in a reply
  // shows which source it came from. The keyring belongs to the signer, so its catalogues verify.
  model->directSets().setCatalogSync(
      DirectSetCatalogSync::make(
          queue, std::make_shared<DirectSetCatalogHTTP>(site.address(), "Pelorin/test (linux)"),
          model->directSets().store(), signer.keyring(), [] { return std::string("DE"); },
          queue.wallClock()),
      queue);

  site.setCatalog(signer.catalog("DE"), "\"e1\"");
  // Switching a set on does not fetch: the catalogue is already on the site, yet "banks" is still
  // missing and the country is still the locale's.
  DirectSetsReply reply = sets("directSets.setCatalog", {{"id", "banks"}, {"enabled", true}});
  EXPECT_TRUE(reply.catalogAvailable);
  EXPECT_EQ(reply.missing, (std::vector<std::string>{"banks"}));
  EXPECT_EQ(reply.country, "RU");

  reply = sets("directSets.refresh");
  EXPECT_EQ(reply.status, "ok");
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_EQ(reply.country, "DE") << "the cached catalogue's country wins";
  EXPECT_EQ(reply.countryName, "Германия");
  ASSERT_EQ(reply.catalog.size(), 1u);
  EXPECT_EQ(reply.catalog[0].title, "Банки");
  EXPECT_TRUE(reply.catalog[0].enabled);
  EXPECT_TRUE(reply.missing.empty());
  EXPECT_EQ(reply.effectiveNetworks, 1) << "192.0.2.0/24 now bypasses the tunnels";
  ASSERT_TRUE(store->saved() && store->saved()->direct.catalog);
  const CachedCatalog first = *store->saved()->direct.catalog;

  // The clock has to move before the second refresh; otherwise a rewritten fetch time would equal
  // the old one and the comparison below would prove nothing.
  queue.advance(Seconds(100));
  EXPECT_EQ(sets("directSets.refresh").status, "ok");
  EXPECT_EQ(stored().catalog, first) << "304 keeps fetchedAt";

  struct Case {
    std::string text;
    std::string message;
  };
  // The first catalogue is signed with a key the keyring does not hold; the second was altered
  // after signing, so the key is known but the signature no longer matches.
  const std::vector<Case> cases{
      {signer.catalog("DE", "k2"), "Каталог наборов подписан неизвестным ключом"},
      {signer.flippedCatalog("DE", "Другие банки"), "Подпись каталога наборов не сходится"},
  };
  for (const Case& c : cases) {
    // The tag differs from the cached "e1", so the site sends the body instead of a 304 and the
    // signature check is reached.
    site.setCatalog(c.text, "\"e2\"");
    reply = sets("directSets.refresh");
    EXPECT_EQ(reply.status, "failed");
    EXPECT_EQ(reply.message, c.message);
    ASSERT_EQ(reply.catalog.size(), 1u) << "the old cache stays";
    EXPECT_EQ(reply.catalog[0].title, "Банки");
    EXPECT_EQ(stored().catalog, first);
  }
  const JSONValue log = site.log();
  // Four requests: the first refresh, the one answered with 304 and the two refused catalogues.
  // The second one carries the tag kept from the first.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["headers"]["If-None-Match"], "\"e1\"");
}

TEST_F(DirectSetCommands, CatalogueTaskChecksAfterSevenSecondsThenAMinuteAfterEachCheck) {
  // The fetch throws before there is anything to verify, so the sync below gets an empty keyring.
  auto catalogs = std::make_shared<FailingCatalogs>();
  int asked = 0;
  // A new country at every check, so that every check fetches.
  model->directSets().setCatalogSync(
      DirectSetCatalogSync::make(
          queue, catalogs, model->directSets().store(), {},
          [&asked] { return "C" + std::to_string(++asked); }, queue.wallClock()),
      queue);
  // Started twice on purpose: a second start must not add a second timer, which would show as two
  // requests after seven seconds.
  model->startTasks();
  model->startTasks();
  // Each deadline is approached from both sides. The first check is due at 7 s: none at 6.9, one
  // at 7.1.
  queue.advance(Seconds(6.9));
  EXPECT_TRUE(catalogs->countries.empty());
  queue.advance(Seconds(0.2));
  EXPECT_EQ(catalogs->countries.size(), 1u);
  // The next check is due a minute after the first, at 67 s: this step reaches 66.9 and the
  // following one 67.1.
  queue.advance(Seconds(59.8));
  EXPECT_EQ(catalogs->countries.size(), 1u);
  queue.advance(Seconds(0.2));
  EXPECT_EQ(catalogs->countries.size(), 2u);
  EXPECT_EQ(sets("directSets.get").status, "failed");

  model->cancelTasks();
  // Long enough for ten more checks if the timer were still running.
  queue.advance(Seconds(600));
  EXPECT_EQ(catalogs->countries.size(), 2u) << "nothing after the tasks stopped";
  model->startTasks();
  queue.advance(Seconds(7.1));
  EXPECT_EQ(catalogs->countries.size(), 3u) << "a new start waits its seven seconds again";
}

}  // namespace
}  // namespace pelorin::agent_direct_sets_test
