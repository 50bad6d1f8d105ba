// The real program's tray under Xvfb with a StatusNotifier host on a private
// bus: what Qt exports (the item's tool tip, the dbusmenu) is read back
// through the stand-in watcher, and the menu is clicked as a panel would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "testlab/ui/tray_bus_lab.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"
#include "ui/tray/tray_menu.h"

namespace pelorin::tray_display_test {
using namespace pelorin::ui;
namespace {

// One row for each menu group: "in1" is on and has a status text, while "ex1" is off, has none and
// carries an ampersand. The same object feeds the fake agent and the expected tool tip.
const QJsonObject kState{
    {"link", QJsonObject{{"kind", "ready"}}},
    {"headline", "1 подключение"},
    {"badge", "1"},
    {"connectedCount", 1},
    {"rows",
     QJsonArray{
         QJsonObject{{"id", "in1"},
                     {"kind", "internal"},
                     {"title", "Офис"},
                     {"statusText", "Подключено"},
                     {"isOn", true}},
         QJsonObject{{"id", "ex1"}, {"kind", "exit"}, {"title", "Рига & Co"}, {"isOn", false}}}}};

// The menu's lines as "label|enabled|toggle-state" (separators as "-"),
// leaving out the root.
QStringList menuLines(const QJsonObject& node) {
  QStringList lines;
  for (const QJsonValue& child : node.value("children").toArray()) {
    const QJsonObject props = child.toObject().value("props").toObject();
    if (props.value("type").toString() == "separator") {
      lines << "-";
      continue;
    }
    QString line = props.value("label").toString();
    // dbusmenu leaves out properties that hold their default, and enabled defaults to true, so an
    // absent property counts as "on".
    line += props.value("enabled").toBool(true) ? "|on" : "|off";
    if (props.contains("toggle-state"))
      line += "|" + QString::number(props.value("toggle-state").toInt());
    lines << line;
  }
  return lines;
}

// SetUp brings up the bus and then the watcher on it, the test body starts the program against
// both, and TearDown ends what still runs. Members are destroyed in reverse order, so the process
// object goes before the watcher and the bus.
class TrayDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = testlab::trayBusShortfall(true);
    if (!missing.isEmpty()) {
      // On CI a missing prerequisite is a failure, so the test cannot drop out of the run
      // unnoticed; elsewhere it is skipped. Both macros return from SetUp before the bus starts.
      if (qgetenv("CI") == "true") GTEST_FAIL() << missing.toStdString();
      GTEST_SKIP() << missing.toStdString();
    }
    ASSERT_TRUE(bus_.start()) << bus_.error().toStdString();
    ASSERT_TRUE(watcher_.start(bus_.address(), true)) << watcher_.error().toStdString();
  }

  void TearDown() override {
    // The check also guards the kill: processId() is 0 for a process that is not running, and kill
    // with 0 would signal the test's own group.
    if (program_.state() != QProcess::NotRunning) {
      // The program and its display run in a process group of their own.
      ::kill(-pid_t(program_.processId()), SIGTERM);
      if (!program_.waitForFinished(10000)) ::kill(-pid_t(program_.processId()), SIGKILL);
      program_.waitForFinished(5000);
    }
  }

  void startProgram(const testlab::FakeAgent& agent) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("PELORIN_TRAY_WAIT_MS", "600000");
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home_.path());
    env.remove("QT_QUICK_BACKEND");
    program_.setProcessEnvironment(env);
    // Runs in the child before exec and makes it the leader of a new group whose id equals its
    // pid. The negative pid in TearDown depends on this to reach xvfb-run, the display and the
    // program together.
    program_.setChildProcessModifier([] { ::setsid(); });
    // Words before the program path are for xvfb-run: -a picks a free display number and -s hands
    // the screen setup to Xvfb. Words after it go to the program.
    QStringList arguments{
        "-a", "-s",      "-screen 0 640x480x24", PELORIN_UI_PROGRAM, "--background", "--language",
        "ru", "--agent", agent.program()};
    for (const QString& argument : agent.arguments()) arguments << "--agent-arg=" + argument;
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start("xvfb-run", arguments);
    ASSERT_TRUE(program_.waitForStarted(10000));
  }

  // The exported item once `ready` holds for it (bounded; the last dump otherwise).
  QJsonObject dumpWhen(const std::function<bool(const QJsonObject&)>& ready) {
    QJsonObject dump;
    // At most 1500 rounds with 20 ms pauses, so about 30 s plus the time of the calls. An error or
    // an empty dump means "not yet" and is retried; a program that has ended stops the loop early.
    for (int i = 0; i < 1500; ++i) {
      const QDBusMessage reply = watcher_.control("DumpItem");
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        dump = QJsonDocument::fromJson(reply.arguments().first().toString().toUtf8()).object();
        if (!dump.isEmpty() && ready(dump)) break;
      }
      if (program_.state() == QProcess::NotRunning) break;
      QTest::qWait(20);
    }
    return dump;
  }

  QTemporaryDir home_;
  testlab::PrivateBus bus_;
  testlab::FakeWatcher watcher_;
  QProcess program_;
};

TEST_F(TrayDisplayTest, ExportsToolTipAndMenuAndTakesClicks) {
  testlab::FakeAgent agent(QJsonObject{{"state", kState}});
  startProgram(agent);
  TrayAgentState input;
  input.status = "ready";
  input.state = kState.toVariantMap();
  const QString expected = trayToolTip(input);
  ASSERT_EQ(expected, "Пелорин: 1 подключение");

  const QJsonObject dump = dumpWhen([&](const QJsonObject& d) {
    // Without connections the menu has five lines, and one group with one row already makes eight.
    // Asking for more than six therefore waits until the rows have arrived, not just the tool tip.
    return d.value("toolTipTitle").toString() == expected && !d.value("menu").isNull() &&
           menuLines(d.value("menu").toObject()).size() > 6;
  });
  EXPECT_EQ(dump.value("toolTipTitle").toString(), expected);
  const QString amp = QString(QChar(0xFF06));
  EXPECT_EQ(menuLines(dump.value("menu").toObject()),
            (QStringList{"Открыть Пелорин|on", "1 подключение|off", "-", "Внутренние сети|off",
                         "Офис — Подключено|on|1", "-", "Выход в интернет|off",
                         "Рига " + amp + " Co|on|0", "-", "Настройки…|on", "Выйти|on"}));

  // A switch in the menu goes to the agent through Agent.toggle.
  QDBusMessage clicked = watcher_.control("ClickItem", {"Рига " + amp + " Co"});
  ASSERT_EQ(clicked.arguments().value(0).toBool(), true) << clicked.errorMessage().toStdString();
  bool sent = false;
  for (int i = 0; i < 1500 && !sent; ++i) {
    for (const QString& line : agent.receivedLines()) {
      // All three fragments must occur in one received line. The position is true because "ex1" is
      // off in kState and a click asks for the opposite.
      sent = sent || (line.contains("\"connection.setEnabled\"") && line.contains("\"ex1\"") &&
                      line.contains("\"on\":true"));
    }
    if (!sent) QTest::qWait(20);
  }
  EXPECT_TRUE(sent) << agent.receivedLines().join("\n").toStdString();

  // Quit from the menu: nothing unsaved and no window, so the program quits
  // through the agent and ends.
  clicked = watcher_.control("ClickItem", {"Выйти"});
  ASSERT_EQ(clicked.arguments().value(0).toBool(), true);
  // The process waited for is xvfb-run, which passes on the exit status of the program it ran, so
  // the zero below speaks for the program.
  EXPECT_TRUE(program_.waitForFinished(60000));
  EXPECT_EQ(program_.exitCode(), 0);
  EXPECT_EQ(agent.receivedCommands().count("app.quit"), 1);
}

}  // namespace
}  // namespace pelorin::tray_display_test
