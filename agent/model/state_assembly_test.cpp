/*
 * Checks the blocker, badge and row functions directly, then whole trees from build() with inputs
 * made by hand. Within a test one Inputs object is changed step by step, so a build sees whatever
 * earlier steps left in it. The inputs hold pointers to the local configuration and snapshot, so a
 * change to those reaches the next build without setting the pointer again. Tests that switch the
 * language set Russian again at their end, because expected texts depend on it.
 */
#include "agent/model/state_assembly.h"

#include <gtest/gtest.h>

#include "core/config/internal_profile.h"
#include "core/text/l10n.h"
#include "testlab/agent/fake_agent_platform.h"

namespace pelorin::state_assembly_test {
namespace {

using StateAssembly::LinkKind;

// The message's language is deliberately opposite to the current one in two cases: English text
// under Russian and Russian text under English. The title must follow the current language,
// whichever language the message is in. The case with the "ошибка: " prefix shows that a known
// text counts only at the start of the message.
TEST(StateAssembly, BlockerFollowsTheLinkAndTheClientsText) {
  struct Case {
    LinkKind kind;
    const char* message;
    AppLanguage language;
    // Empty means that no blocker is expected; the title is then not looked at.
    std::optional<const char*> blockerKind;
    const char* title;
  };
  const Case cases[] = {
      {LinkKind::ready, "", AppLanguage::ru, std::nullopt, ""},
      {LinkKind::connecting, "", AppLanguage::ru, std::nullopt, ""},
      {LinkKind::unreachable, "no access to the Pelorin service: permission denied",
       AppLanguage::ru, "noAccess", "Нет доступа к службе Пелорина"},
      {LinkKind::unreachable, "служба Пелорина не запущена (/run/pelorin/daemon.sock)",
       AppLanguage::en, "noService", "The Pelorin service is not running"},
      {LinkKind::unreachable, "ошибка: служба Пелорина не запущена", AppLanguage::ru, "unreachable",
       "Служба Пелорина не отвечает"},
      {LinkKind::incompatible, "Служба говорит на протоколе 4", AppLanguage::ru, "incompatible",
       "Служба Пелорина другой версии"},
  };
  for (const Case& c : cases) {
    L10n::setLanguage(c.language);
    const auto blocker = StateAssembly::blocker(c.kind, c.message);
    // Stops the test on a mismatch, since the lines below read both optionals.
    ASSERT_EQ(blocker.has_value(), c.blockerKind.has_value()) << c.message;
    if (!blocker) continue;
    EXPECT_EQ(blocker->kind, *c.blockerKind) << c.message;
    EXPECT_EQ(blocker->title, c.title) << c.message;
    // These two kinds pass the link's message on unchanged, while the other two replace it with
    // their own guidance.
    if (blocker->kind == "unreachable" || blocker->kind == "incompatible") {
      EXPECT_EQ(blocker->guidance, c.message);
    }
    // This case runs in English, so it also checks that the translated sentence and the
    // untranslated commands join with the right space between them.
    if (blocker->kind == "noService") {
      EXPECT_TRUE(blocker->guidance.ends_with(
          "If protection was removed after a service failure: sudo systemctl reset-failed "
          "pelorin-daemon && sudo systemctl restart pelorin-daemon."));
    }
  }
  L10n::setLanguage(AppLanguage::ru);
}

// The three badge calls keep the count at 2, so the result changes only with the blocker and the
// link. The row stays connected throughout: a silent gateway alone turns its tone from "good" to
// "progress".
TEST(StateAssembly, BadgeAndRowTone) {
  EXPECT_EQ(StateAssembly::badge(true, true, 2), "!");
  EXPECT_EQ(StateAssembly::badge(false, true, 2), "2");
  EXPECT_EQ(StateAssembly::badge(false, false, 2), "–");

  ConnectionRow row;
  row.id = UUID::random();
  row.kind = ProfileKind::internal;
  row.status = ConnectionStatus::connected;
  row.gatewaySilent = true;
  EXPECT_EQ(StateAssembly::row(row).tone, "progress");
  row.gatewaySilent = false;
  EXPECT_EQ(StateAssembly::row(row).tone, "good");
  EXPECT_EQ(StateAssembly::row(row).status, "connected");
  EXPECT_EQ(StateAssembly::row(row).kind, "internal");
}

// Follows one set of inputs from connecting to ready to incompatible. Two sessions are connected
// and one is connecting, so a count of 2 shows that the connecting one is left out.
TEST(StateAssembly, TheTreeFollowsTheLinkAndTheSnapshot) {
  testlab::FakeAgentPlatform platform;
  // An empty folder is what should leave logDirectory unset in the ready state below.
  platform.logFolder = "";
  platform.launchAtLoginWorks = true;
  platform.notice = ProtectionNoticeInfo{"Защита снята", "Защита снята\n"};
  platform.secretsNote = "в файле";
  PelorinConfiguration configuration;
  EngineSnapshot snapshot;
  const ConnectionStatus statuses[] = {ConnectionStatus::connected, ConnectionStatus::connected,
                                       ConnectionStatus::connecting};
  for (ConnectionStatus status : statuses) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Офис";
    configuration.profiles.push_back(profile);
    SessionSnapshot session;
    session.id = profile.id;
    session.enabled = true;
    session.status = status;
    snapshot.sessions.push_back(session);
  }
  StateAssembly::Inputs inputs;
  inputs.configuration = &configuration;
  inputs.platform = &platform;

  // The link kind is still the default, connecting, and there is no snapshot yet. The three rows
  // come from the configuration alone.
  const AgentState connecting = StateAssembly::build(inputs);
  EXPECT_EQ(connecting.link.toJSON(JSONDates::secondsSince1970),
            JSONValue({{"kind", "connecting"}}));
  EXPECT_FALSE(connecting.blocker);
  EXPECT_EQ(connecting.badge, "–");
  EXPECT_EQ(connecting.connectedCount, 0);
  EXPECT_TRUE(connecting.protectionNotice);
  EXPECT_EQ(connecting.problems.secretsStorage, "в файле");
  ASSERT_EQ(connecting.rows.size(), 3u);
  EXPECT_EQ(connecting.rows[0].id, configuration.profiles[0].id);

  inputs.link = StateAssembly::LinkKind::ready;
  inputs.serviceVersion = "2.3.28";
  inputs.snapshot = &snapshot;
  const AgentState ready = StateAssembly::build(inputs);
  EXPECT_EQ(ready.connectedCount, 2);
  EXPECT_EQ(ready.badge, "2");
  // The platform still has its notice; the ready link is what keeps it out of the tree.
  EXPECT_FALSE(ready.protectionNotice);
  EXPECT_TRUE(ready.snapshot);
  // The names come without a folder, and the connection log's name has a placeholder where the id
  // goes.
  EXPECT_EQ(ready.app.watchdogLogFile, "watchdog.log");
  EXPECT_EQ(ready.app.connectionLogFile, "connection-{id}.log");
  EXPECT_FALSE(ready.app.logDirectory);

  inputs.link = StateAssembly::LinkKind::incompatible;
  inputs.linkMessage = "другая версия";
  const AgentState incompatible = StateAssembly::build(inputs);
  // The snapshot with two connected sessions is still in the inputs, yet the badge shows the
  // blocker.
  EXPECT_EQ(incompatible.badge, "!");
  EXPECT_EQ(incompatible.blocker->guidance, "другая версия");
}

// Office has a session and lab has none, so the rows cover both a connection with a last known
// state and one without. The ready build comes first to show that the same inputs give a normal
// status text while the service answers.
TEST(StateAssembly, WhileTheServiceDoesNotAnswerRowsSayTheirStateIsNotKnown) {
  PelorinConfiguration configuration;
  EngineSnapshot snapshot;
  InternalProfile office = InternalProfile::makeNew();
  office.name = "Офис";
  configuration.profiles.push_back(office);
  InternalProfile lab = InternalProfile::makeNew();
  lab.name = "Лаборатория";
  configuration.profiles.push_back(lab);
  SessionSnapshot session;
  session.id = office.id;
  session.enabled = true;
  session.status = ConnectionStatus::connected;
  session.connectedSince = TimePoint{} + Seconds(100);
  snapshot.sessions.push_back(session);
  // Set so that the empty warnings below mean that the old snapshot was held back, not that it had
  // nothing to warn about.
  snapshot.proxyWarning = "прокси";
  StateAssembly::Inputs inputs;
  inputs.configuration = &configuration;
  inputs.snapshot = &snapshot;
  inputs.now = TimePoint{} + Seconds(4000);
  inputs.link = LinkKind::ready;
  const AgentState ready = StateAssembly::build(inputs);
  ASSERT_EQ(ready.rows.size(), 2u);
  EXPECT_EQ(ready.rows[0].statusText, "Подключено");

  struct Case {
    LinkKind link;
    bool withSnapshot;
    AppLanguage language;
    const char* text;
  };
  // The lost link is tried with and without a last snapshot, and once in English to show that the
  // text is translated at build time.
  const Case cases[] = {
      {LinkKind::unreachable, true, AppLanguage::ru, "Нет связи со службой"},
      {LinkKind::unreachable, false, AppLanguage::ru, "Нет связи со службой"},
      {LinkKind::incompatible, true, AppLanguage::en, "No connection to the service"},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, as the checks below are the same for every case.
    SCOPED_TRACE(c.text + std::string(c.withSnapshot ? " with a snapshot" : " without one"));
    L10n::setLanguage(c.language);
    inputs.link = c.link;
    inputs.linkMessage = "служба не ответила за 20 с";
    inputs.snapshot = c.withSnapshot ? &snapshot : nullptr;
    const AgentState lost = StateAssembly::build(inputs);
    ASSERT_EQ(lost.rows.size(), 2u);
    for (const RowInfo& row : lost.rows) {
      EXPECT_EQ(row.statusText, c.text);
      EXPECT_EQ(row.tone, "idle");
      EXPECT_FALSE(row.metrics);
      EXPECT_FALSE(row.note);
    }
    // The last known switch position and status stay; nothing else of the
    // old snapshot is shown as current.
    EXPECT_EQ(lost.rows[0].isOn, c.withSnapshot);
    // Without a snapshot there is no last known status, and the row falls back to "disconnected"
    // and off.
    EXPECT_EQ(lost.rows[0].status, c.withSnapshot ? "connected" : "disconnected");
    EXPECT_FALSE(lost.rows[1].isOn);
    EXPECT_FALSE(lost.snapshot);
    EXPECT_TRUE(lost.warnings.empty());
    EXPECT_EQ(lost.connectedCount, 0);
    // The headline says what every row says, not a count of last known
    // statuses.
    EXPECT_EQ(lost.headline, c.text);
  }
  L10n::setLanguage(AppLanguage::ru);
}

// The profile has no session in the snapshot: the other user's use alone decides the blocker. The
// user's own row is still listed while blocked.
TEST(StateAssembly, AnotherUsersConnectionInUseIsABlockerAndAnIdleServiceIsNot) {
  PelorinConfiguration configuration;
  configuration.profiles.push_back(InternalProfile::makeNew());
  EngineSnapshot snapshot;
  StateAssembly::Inputs inputs;
  inputs.configuration = &configuration;
  inputs.link = LinkKind::ready;
  inputs.snapshot = &snapshot;

  snapshot.otherUser = OtherUserUse::active;
  const AgentState used = StateAssembly::build(inputs);
  ASSERT_TRUE(used.blocker);
  EXPECT_EQ(used.blocker->kind, "otherUser");
  EXPECT_EQ(used.blocker->title,
            "Службой Пелорина пользуется другой пользователь этого компьютера");
  EXPECT_EQ(used.badge, "!");
  ASSERT_EQ(used.rows.size(), 1u);

  // Neither idle use nor an unset value blocks; the snapshot is changed in place and build() reads
  // it through the same pointer.
  snapshot.otherUser = OtherUserUse::idle;
  EXPECT_FALSE(StateAssembly::build(inputs).blocker);
  snapshot.otherUser.reset();
  EXPECT_FALSE(StateAssembly::build(inputs).blocker);
  // A link that is down says so first.
  snapshot.otherUser = OtherUserUse::active;
  // Both reasons hold here, and the link's kind must be the one reported.
  inputs.link = LinkKind::incompatible;
  EXPECT_EQ(StateAssembly::build(inputs).blocker->kind, "incompatible");
}

}  // namespace
}  // namespace pelorin::state_assembly_test
