/*
 * Drives the controller with a fake probe and fake backends, so host answers are given
 * synchronously and each push to the icon can be counted. A test usually hands over agent state,
 * starts the controller, plays answers through the probe, and then reads the backend's counters,
 * the menu's actions and the signal spies. The expiry of the wait and the immediate probe at the
 * end are the places where a real event loop has to run.
 */
#include "ui/tray/tray_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include "testlab/ui/fake_tray.h"
#include "ui/testing/qt_printers.h"
#include "ui/tray/tray_backend.h"
#include "ui/tray/tray_host_probe.h"

namespace pelorin::tray_controller_test {
using namespace pelorin::ui;
using testlab::agentInput;
using testlab::FakeBackend;
using testlab::FakeProbe;
namespace {

// Member order matters: the probe and the backend list are built before the controller that uses
// them and destroyed after it. The spies come last because they attach to the controller, yet
// before any test calls start(), so no signal is missed.
struct Fixture {
  FakeProbe probe;
  QList<FakeBackend*> backends;
  // Records each backend it creates, so the list's size tells how often an icon was made. The
  // controller, passed as parent, owns them.
  TrayController controller{&probe, [this](QObject* parent) {
                              auto* backend = new FakeBackend(parent);
                              backends << backend;
                              return backend;
                            }};
  QSignalSpy available{&controller, &TrayController::trayAvailableChanged};
  QSignalSpy unavailable{&controller, &TrayController::trayUnavailable};

  // Null until a host has been reported, since that is when the factory first runs.
  FakeBackend* backend() const { return backends.isEmpty() ? nullptr : backends.last(); }
};

// The id doubles as the title, so menu texts can be compared with ids directly.
QVariantMap rowMap(const QString& id, const QString& statusText, bool isOn) {
  return {
      {"id", id}, {"kind", "internal"}, {"title", id}, {"statusText", statusText}, {"isOn", isOn}};
}

TrayAgentState readyInput(const QVariantList& rows, const QString& badge = "1") {
  return agentInput("ready", "",
                    {{"link", QVariantMap{{"kind", "ready"}}},
                     {"rows", rows},
                     {"badge", badge},
                     {"connectedCount", 1}});
}

// Separators appear as empty strings, which keeps the list's indexes equal to the action indexes.
QStringList actionTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << action->text();
  return texts;
}

TEST(TrayController, HostAtStartShowsTheLastStateHandedOver) {
  Fixture f;
  // Handed over before start(), so the icon made later has to be filled from the remembered state.
  f.controller.setAgentState(readyInput({rowMap("a", "", true)}));
  f.controller.start(3000);
  EXPECT_EQ(f.probe.starts, 1);
  EXPECT_TRUE(f.backends.isEmpty());  // agent updates alone create no icon
  EXPECT_FALSE(f.controller.isAvailable());
  f.probe.answer(true);
  ASSERT_EQ(f.backends.size(), 1);
  EXPECT_TRUE(f.controller.isAvailable());
  EXPECT_EQ(f.available.size(), 1);
  EXPECT_TRUE(f.available.first().first().toBool());
  EXPECT_EQ(f.unavailable.size(), 0);
  EXPECT_EQ(f.backend()->iconCalls, 1);
  EXPECT_EQ(f.backend()->toolTip, "Пелорин: Всё выключено");
  EXPECT_EQ(f.backend()->contextMenu, f.controller.menu());
  EXPECT_TRUE(f.backend()->visible);
  EXPECT_TRUE(actionTexts(f.controller.menu()).contains("a"));
  // Several positive answers: shown again each time, announced once.
  f.probe.answer(true);
  // One show() from creating the icon and one from the second positive answer, while the
  // availability signal stays at one.
  EXPECT_EQ(f.backend()->showCalls, 2);
  EXPECT_EQ(f.available.size(), 1);
}

// The agent's state is not set at all here; what shows comes from the empty state the controller
// gives itself on construction.
TEST(TrayController, WithoutAnyAgentStateTheIconSaysNoAgent) {
  Fixture f;
  f.controller.start(0);
  f.probe.answer(true);
  ASSERT_NE(f.backend(), nullptr);
  EXPECT_EQ(f.backend()->toolTip, "Пелорин: Нет связи с агентом");
  EXPECT_EQ(actionTexts(f.controller.menu()),
            (QStringList{"Открыть Пелорин", "Нет связи с агентом", "", "Настройки…", "Выйти"}));
  EXPECT_EQ(f.controller.menu()->defaultAction(), f.controller.menu()->actions().first());
  EXPECT_TRUE(f.controller.menu()->actions().first()->font().bold());
}

TEST(TrayController, PushesOnlyWhatChanged) {
  Fixture f;
  f.controller.start(0);
  f.probe.answer(true);
  const TrayAgentState first = readyInput({rowMap("a", "", true), rowMap("b", "", false)});
  f.controller.setAgentState(first);
  FakeBackend* backend = f.backend();
  // The baselines are taken after the first real state, whose own pushes should not count.
  const int icons = backend->iconCalls;
  const int tips = backend->toolTipCalls;
  const QList<QAction*> actions = f.controller.menu()->actions();
  // Watches the line of "a", so the later changes to "b" can be shown to leave its neighbour
  // alone.
  QSignalSpy changed(actions[4], &QAction::changed);

  // An identical update touches nothing.
  f.controller.setAgentState(first);
  EXPECT_EQ(backend->iconCalls, icons);
  EXPECT_EQ(backend->toolTipCalls, tips);
  // The same QAction pointers prove that the menu was not rebuilt; equal texts alone would not.
  EXPECT_EQ(f.controller.menu()->actions(), actions);
  EXPECT_EQ(changed.size(), 0);

  // A status text: the same actions, only that one's text.
  f.controller.setAgentState(
      readyInput({rowMap("a", "", true), rowMap("b", "Подключение", false)}));
  EXPECT_EQ(f.controller.menu()->actions(), actions);
  EXPECT_EQ(actions[5]->text(), "b — Подключение");
  EXPECT_EQ(changed.size(), 0);
  EXPECT_EQ(backend->iconCalls, icons);
  EXPECT_EQ(backend->toolTipCalls, tips);

  // A pending switch: the line is disabled and shows the requested position.
  TrayAgentState pending = readyInput({rowMap("a", "", true), rowMap("b", "Подключение", false)});
  // Pending switches are keyed by upper-case id, so "B" applies to the row "b". Its row still says
  // off, and the requested true has to win in the menu.
  pending.pending = {{"B", true}};
  f.controller.setAgentState(pending);
  EXPECT_EQ(f.controller.menu()->actions(), actions);
  EXPECT_FALSE(actions[5]->isEnabled());
  EXPECT_TRUE(actions[5]->isChecked());

  // A new badge changes the image; a new headline the tool tip.
  TrayAgentState other = pending;
  // Badge and headline change in one update, and each causes exactly one push of its own: one
  // image and one tool tip.
  other.state.insert("badge", "2");
  other.state.insert("headline", "2 из 2");
  f.controller.setAgentState(other);
  EXPECT_EQ(backend->iconCalls, icons + 1);
  EXPECT_EQ(backend->toolTipCalls, tips + 1);
  EXPECT_EQ(backend->toolTip, "Пелорин: 2 из 2");

  // A connection added: the menu is built anew.
  f.controller.setAgentState(
      readyInput({rowMap("a", "", true), rowMap("c", "", false), rowMap("b", "", false)}));
  EXPECT_NE(f.controller.menu()->actions(), actions);
  // Connection lines begin at index 4, so mid(4, 3) takes the three of them. "c" sits in the
  // middle, which shows that the agent's row order is kept.
  EXPECT_EQ(actionTexts(f.controller.menu()).mid(4, 3), (QStringList{"a", "c", "b"}));
  EXPECT_EQ(f.backends.size(), 1);
}

TEST(TrayController, HostThatLeavesAndReturnsKeepsIconAndMenu) {
  Fixture f;
  f.controller.start(3000);
  f.probe.answer(true);
  FakeBackend* backend = f.backend();
  QMenu* menu = f.controller.menu();
  f.probe.answer(false);
  EXPECT_FALSE(f.controller.isAvailable());
  EXPECT_TRUE(backend->visible);  // kept set up for the host's return
  f.probe.answer(false);
  f.probe.answer(true);
  EXPECT_TRUE(f.controller.isAvailable());
  QList<bool> seen;
  for (const QList<QVariant>& args : f.available) seen << args.first().toBool();
  // The answers were yes, no, no, yes. The repeated "no" changes nothing, so three signals remain.
  EXPECT_EQ(seen, (QList<bool>{true, false, true}));
  EXPECT_EQ(f.backends.size(), 1);
  EXPECT_EQ(f.backend(), backend);
  EXPECT_EQ(f.controller.menu(), menu);
  EXPECT_EQ(f.unavailable.size(), 0);
}

TEST(TrayController, ClicksThatToggleTheWindow) {
  Fixture f;
  f.controller.start(0);
  f.probe.answer(true);
  QSignalSpy toggles(&f.controller, &TrayController::toggleWindowRequested);
  // Pairs of activation reason and expected number of toggles; reasons 3 and 4 are the ones that
  // count.
  const QList<std::pair<int, int>> cases{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}};
  for (const auto& [reason, expected] : cases) {
    toggles.clear();
    emit f.backend()->activated(reason);
    EXPECT_EQ(toggles.size(), expected) << "reason " << reason;
  }
}

TEST(TrayController, NoHostWithoutWaitIsUnavailableAtOnce) {
  // A negative wait behaves like 0: the first "no" is reported at once, with no timer.
  for (int wait : {0, -5}) {
    Fixture f;
    f.controller.start(wait);
    f.probe.answer(false);
    EXPECT_EQ(f.unavailable.size(), 1) << wait;
    EXPECT_TRUE(f.backends.isEmpty());
    f.probe.answer(false);
    // The repeated "no" is not reported again, because the wait counts as already used.
    EXPECT_EQ(f.unavailable.size(), 1) << wait;
    // A host that turns up later still gets its icon.
    f.probe.answer(true);
    EXPECT_EQ(f.backends.size(), 1);
    EXPECT_TRUE(f.controller.isAvailable());
    EXPECT_EQ(f.available.size(), 1);
  }
}

TEST(TrayController, NoHostWaitsThenGivesUpOnce) {
  Fixture f;
  f.controller.start(1);
  f.probe.answer(false);
  // Even a wait of 1 ms cannot end here, since the timer needs the event loop and that has not run
  // yet.
  EXPECT_EQ(f.unavailable.size(), 0);
  ASSERT_TRUE(f.unavailable.wait(5000));
  EXPECT_EQ(f.unavailable.size(), 1);
  // After giving up, another "no" starts no new wait, so the count stays at one.
  f.probe.answer(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.unavailable.size(), 1);
}

TEST(TrayController, HostWithinTheWaitStopsIt) {
  Fixture f;
  f.controller.start(1);
  f.probe.answer(false);
  f.probe.answer(true);
  // Both answers came without a turn of the event loop between them, so the timer was stopped
  // before it could fire. Waiting 50 ms for a 1 ms timer shows that it stays stopped.
  EXPECT_FALSE(f.unavailable.wait(50));
  EXPECT_TRUE(f.controller.isAvailable());
}

TEST(TrayController, MenuChoicesBecomeSignals) {
  Fixture f;
  f.controller.setAgentState(readyInput({rowMap("Ab", "", false), rowMap("cd", "", true)}));
  f.controller.start(0);
  f.probe.answer(true);
  QSignalSpy open(&f.controller, &TrayController::openRequested);
  QSignalSpy settings(&f.controller, &TrayController::settingsRequested);
  QSignalSpy quit(&f.controller, &TrayController::quitRequested);
  QSignalSpy toggle(&f.controller, &TrayController::toggleRequested);
  const QList<QAction*> actions = f.controller.menu()->actions();
  // Two connection lines make nine actions: open at 0, the status line at 1, the connections at 4
  // and 5, settings at 7 and quit at 8.
  ASSERT_EQ(actions.size(), 9);
  actions[0]->trigger();
  actions[1]->trigger();  // the status line is disabled
  actions[4]->trigger();
  actions[5]->trigger();
  actions[7]->trigger();
  actions[8]->trigger();
  EXPECT_EQ(open.size(), 1);
  EXPECT_EQ(settings.size(), 1);
  EXPECT_EQ(quit.size(), 1);
  ASSERT_EQ(toggle.size(), 2);
  // Each toggle asks for the opposite of the shown position: "Ab" was off and asks for true, "cd"
  // was on and asks for false. The id keeps its mixed case.
  EXPECT_EQ(toggle[0], (QList<QVariant>{"Ab", true}));
  EXPECT_EQ(toggle[1], (QList<QVariant>{"cd", false}));
}

TEST(TrayController, MessagesNeedAShownIcon) {
  Fixture f;
  // No icon exists yet, so the controller answers false by itself.
  EXPECT_FALSE(f.controller.showMessage("t", "x", 6000));
  f.controller.start(0);
  f.probe.answer(true);
  EXPECT_TRUE(f.controller.showMessage("t", "x", 6000));
  ASSERT_EQ(f.backend()->messages.size(), 1);
  EXPECT_EQ(f.backend()->messages.first(), (QStringList{"t", "x", "6000"}));
  f.backend()->messagesShown = false;
  EXPECT_FALSE(f.controller.showMessage("t", "x", 6000));
  f.backend()->messagesShown = true;
  f.probe.answer(false);
  EXPECT_FALSE(f.controller.showMessage("t", "x", 6000));
  // The fake records the shown message and the refused one. The third attempt is missing, so with
  // the host gone the controller did not pass it on.
  EXPECT_EQ(f.backend()->messages.size(), 2);
}

TEST(TrayController, ShutdownHidesTheIconForGood) {
  Fixture f;
  f.controller.start(0);
  f.probe.answer(true);
  f.controller.shutdown();
  EXPECT_FALSE(f.backend()->visible);
  // A host that leaves and returns would normally show the icon again; after shutdown() both
  // answers are dropped, and availability is still announced just the one time from the start.
  f.probe.answer(false);
  f.probe.answer(true);
  EXPECT_FALSE(f.backend()->visible);
  EXPECT_EQ(f.available.size(), 1);
}

// Like the bus probe, this one answers after start() has returned, so code using either of them
// sees the same order of events.
TEST(ImmediateTrayHostProbe, AnswersFromTheEventLoop) {
  ImmediateTrayHostProbe probe;
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  EXPECT_EQ(queried.size(), 0);
  ASSERT_TRUE(queried.wait(5000));
  EXPECT_TRUE(queried.first().first().toBool());
  EXPECT_TRUE(probe.hostRegistered());
}

}  // namespace
}  // namespace pelorin::tray_controller_test
