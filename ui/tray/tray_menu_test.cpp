/*
 * Checks the tray's texts and entries as plain data, with no display or bus. Small builders make
 * agent states, trayMenuEntries turns them into entries, and shape() flattens those into strings
 * that can be compared as a list. The expected texts are Russian, so the one test that switches
 * the language puts it back before its own checks.
 */
#include "ui/tray/tray_menu.h"

#include <gtest/gtest.h>

#include "testlab/ui/fake_tray.h"
#include "ui/shell/language.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::tray_menu_test {
using namespace pelorin::ui;
using testlab::agentInput;
namespace {

QVariantMap row(const QString& id, const QString& kind, const QString& title, bool isOn,
                QVariantMap extra = {}) {
  // insert() overwrites keys that are already there, so the named arguments win over the same keys
  // in extra.
  extra.insert({{"id", id}, {"kind", kind}, {"title", title}, {"isOn", isOn}});
  return extra;
}

QVariantMap readyState(QVariantList rows) {
  return {{"link", QVariantMap{{"kind", "ready"}}}, {"rows", rows}};
}

// The kinds and texts of the entries, one string each, to compare menus at a glance.
QStringList shape(const QList<TrayMenuEntry>& entries) {
  QStringList lines;
  for (const TrayMenuEntry& e : entries) {
    QString line = QString::number(int(e.kind)) + ":" + e.text;
    if (e.kind == TrayMenuEntry::Connection) {
      // The last two fields are enabled and checked, printed as 1 or 0: "4:Офис|in1|1|0" is a
      // connection that can be switched and is off.
      line += QStringLiteral("|%1|%2|%3").arg(e.id).arg(e.enabled).arg(e.checked);
    }
    lines << line;
  }
  return lines;
}

// One row of the table below: the three inputs, and the status line expected from them. The name
// appears only in failure messages.
struct StatusCase {
  const char* name;
  QString status;
  QString statusText;
  QVariantMap state;
  QString line;
};

TEST(TrayStatusLine, FollowsStatusAndState) {
  const QVariantMap notice{{"headline", "Защита включена"}};
  const QVariantMap blocker{{"title", "Служба не запущена"}};
  // Several cases set two sources at once to pin down which one wins, for example a blocker
  // together with a headline. The "lost" case carries a ready link and a row, yet the link's own
  // text is shown because the status is not "ready".
  const QList<StatusCase> cases{
      {"stopped", "stopped", "", {}, "Нет связи с агентом"},
      {"lost with a text", "lost", "Агент упал", readyState({row("a", "internal", "A", true)}),
       "Агент упал"},
      {"connecting without text", "connecting", "", {}, "Связь с агентом…"},
      {"ready, no state", "ready", "", {}, "Связь с агентом…"},
      {"headline beats blocker",
       "ready",
       "",
       {{"protectionNotice", notice}, {"blocker", blocker}},
       "Защита включена"},
      {"blocker title",
       "ready",
       "",
       {{"blocker", blocker}, {"headline", "2 вкл"}},
       "Служба не запущена"},
      {"empty headline falls to blocker",
       "ready",
       "",
       {{"protectionNotice", QVariantMap{{"headline", ""}}}, {"blocker", blocker}},
       "Служба не запущена"},
      {"link connecting",
       "ready",
       "",
       {{"link", QVariantMap{{"kind", "connecting"}}}, {"headline", "x"}},
       "Связь со службой…"},
      {"headline",
       "ready",
       "",
       {{"link", QVariantMap{{"kind", "ready"}}}, {"headline", "1 из 3"}},
       "1 из 3"},
      {"ready link, no headline", "ready", "", readyState({}), "Всё выключено"},
  };
  for (const StatusCase& c : cases) {
    const TrayAgentState input = agentInput(c.status, c.statusText, c.state);
    EXPECT_EQ(trayStatusLine(input), c.line) << c.name;
    // The tool tip is checked on the same input, since it is the status line behind a fixed
    // prefix.
    EXPECT_EQ(trayToolTip(input), "Пелорин: " + c.line) << c.name;
  }
}

TEST(TrayMenuEntries, StoppedAgentHasNoConnections) {
  EXPECT_EQ(
      shape(trayMenuEntries(TrayAgentState{})),
      (QStringList{"0:Открыть Пелорин", "1:Нет связи с агентом", "2:", "5:Настройки…", "6:Выйти"}));
  // The state still holds a row, but rows are read only in status "ready". What remains is five
  // entries: open, status, separator, settings and quit.
  const TrayAgentState lost =
      agentInput("lost", "Нет связи с агентом", readyState({row("a", "", "A", true)}));
  EXPECT_EQ(trayMenuEntries(lost).size(), 5);
}

TEST(TrayMenuEntries, GroupsConnectionsAndComposesTheirLines) {
  // The exit row comes first on purpose of the check: the internal group must still precede it in
  // the menu. The kind "profile" is neither "exit" nor "internal" and is expected among the
  // internal networks, after "in1" as in the input.
  const QVariantList rows{
      row("ex1", "exit", "Рига", true,
          {{"flag", "🇱🇻"}, {"statusText", "Подключено"}, {"metrics", "12 мс"}}),
      row("in1", "internal", "Офис", false),
      row("in2", "profile", "Лаборатория", true, {{"statusText", "Подключено"}}),
  };
  const QList<TrayMenuEntry> entries = trayMenuEntries(agentInput("ready", "", readyState(rows)));
  // "in1" has no extra texts, so its line is the bare title without a dash, while "ex1" shows all
  // four parts in their order.
  EXPECT_EQ(shape(entries),
            (QStringList{"0:Открыть Пелорин", "1:Всё выключено", "2:", "3:Внутренние сети",
                         "4:Офис|in1|1|0", "4:Лаборатория — Подключено|in2|1|1",
                         "2:", "3:Выход в интернет", "4:🇱🇻 Рига — Подключено · 12 мс|ex1|1|1",
                         "2:", "5:Настройки…", "6:Выйти"}));
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_FALSE(entries[1].enabled);
  EXPECT_FALSE(entries[3].enabled);
  EXPECT_TRUE(entries[4].checkable);
}

TEST(TrayMenuEntries, OnlyExitsHaveNoInternalSection) {
  const QList<TrayMenuEntry> entries =
      trayMenuEntries(agentInput("ready", "", readyState({row("e", "exit", "E", false)})));
  EXPECT_EQ(shape(entries),
            (QStringList{"0:Открыть Пелорин", "1:Всё выключено", "2:", "3:Выход в интернет",
                         "4:E|e|1|0", "2:", "5:Настройки…", "6:Выйти"}));
}

TEST(TrayMenuEntries, PendingAndLinkDecideTheSwitches) {
  QVariantMap state = readyState({row("ab-1", "internal", "A", false), row("c", "", "C", true)});
  // A switch in flight shows the requested position, looked up by the upper-cased id.
  QList<TrayMenuEntry> entries = trayMenuEntries(agentInput("ready", "", state, {{"AB-1", true}}));
  // Entries 4 and 5 follow open, status, separator and section title. "A" is off in its row but
  // shows as checked and locked because of the pending request; "C" has none and stays switchable.
  EXPECT_EQ(shape(entries).mid(4, 2), (QStringList{"4:A|ab-1|0|1", "4:C|c|1|1"}));
  // While the service link is being set up no line can be switched.
  state.insert("link", QVariantMap{{"kind", "connecting"}});
  entries = trayMenuEntries(agentInput("ready", "", state));
  // Nothing is pending here, so "A" is back to its own off position. "C" keeps its check mark
  // although it is locked: the link decides only whether a line is enabled.
  EXPECT_EQ(shape(entries).mid(1, 5), (QStringList{"1:Связь со службой…", "2:", "3:Внутренние сети",
                                                   "4:A|ab-1|0|0", "4:C|c|0|1"}));
}

TEST(TrayMenuLabel, KeepsUnderscoresAndAmpersands) {
  // Both replacements in one text: the ampersand becomes its full-width form and the underscore is
  // doubled.
  EXPECT_EQ(trayMenuLabel("R&D_1"), QString("R") + QChar(0xFF06) + "D__1");
  EXPECT_EQ(trayMenuLabel("plain"), "plain");
}

TEST(TrayMenuEntries, EnglishCatalogue) {
  // Translations are looked up when the texts are built, so entries and tool tip must both be made
  // between the two applyLanguage calls.
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "en"));
  const QVariantMap state = readyState({row("i", "", "I", true), row("e", "exit", "E", false)});
  const QList<TrayMenuEntry> entries = trayMenuEntries(agentInput("ready", "", state));
  QStringList texts;
  for (const TrayMenuEntry& e : entries) texts << e.text;
  const QString toolTip = trayToolTip(TrayAgentState{});
  // The language belongs to the whole application. Restoring it ahead of the comparisons keeps
  // Russian in place for other tests in the process, even when a comparison fails.
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(texts, (QStringList{"Open Pelorin", "All connections off", "", "Internal networks", "I",
                                "", "Exit node", "E", "", "Settings…", "Quit"}));
  EXPECT_EQ(toolTip, "Pelorin: No connection to the agent");
}

}  // namespace
}  // namespace pelorin::tray_menu_test
