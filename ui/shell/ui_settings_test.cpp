/*
 * Exercises the settings store over both of its backings, the file and the memory map. A
 * SettingsFolder in scope gives the process an organisation name and a file of its own; without
 * one the name is empty and the same calls go to memory. The store decides this anew at every
 * call, so the folder must live as long as the store is used. Results are checked from outside the
 * call under test: in the file's raw text, through a second store, by a signal spy, or from QML.
 */
#include "ui/shell/ui_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>

#include "ui/shell/qml_module.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/settings_folder.h"

namespace pelorin::ui_settings_test {
namespace {

using pelorin::ui::openSettingsFile;
using pelorin::ui::settingsTextReadable;
using pelorin::ui::UiSettings;

// The settings folder of one test, with the files set aside beside its file.
class SettingsFolder : public testlab::SettingsFolder {
 public:
  // The pattern also matches names with a counter ("-1", "-2") after the time, which the store
  // adds when the first choice is taken.
  QStringList aside() const {
    return QDir(QFileInfo(file()).absolutePath())
        .entryList({QStringLiteral("pelorin-ui.conf.bad-*")}, QDir::Files);
  }
};

TEST(SettingsText, TellsToolkitTextFromDamage) {
  const struct {
    const char* name;
    // The NUL case passes its length, 16, because a QByteArray made from a bare literal ends at
    // the first NUL; what is left, "view=x", would count as readable. In the escaped variant "\\0"
    // is a backslash and a digit, so that text holds no NUL.
    QByteArray text;
    bool readable;
  } cases[] = {
      {"empty", "", true},
      {"toolkit's own", "[General]\ntrayHintDismissed=true\n\n[logs]\nview=connections\n", true},
      {"CR LF and comments", "; note\r\n# other\r\n[logs]\r\nwatchdog\\clearedAt=1.5\r\n", true},
      {"escaped variant", "[window]\ngeometry=@Variant(\\0\\0\\0\\x7f)\n", true},
      {"NUL byte", QByteArray("[logs]\nview=x\0y\n", 16), false},
      {"not UTF-8", "[logs]\nview=\xff\xfe\n", false},
      {"open group", "[logs\nview=connections\n", false},
      {"line without value", "[logs]\nview connections\n", false},
      {"random bytes", "\x89PNG\r\n\x1a\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsTextReadable(c.text), c.readable) << c.name;
  }
}

// Each change is on disk when the call returns, a later store (as in the
// next run) reads it back, and values come back as the file keeps them.
TEST(UiSettings, WritesThroughAndReadsBackInALaterRun) {
  SettingsFolder folder;
  UiSettings store(nullptr);
  ASSERT_TRUE(store.persistent());
  store.setValue(QStringLiteral("logs/view"), QStringLiteral("connections"));
  store.setValue(QStringLiteral("logs/watchdog/clearedAt"), 1765432109.25);
  EXPECT_TRUE(folder.text().contains("view=connections")) << folder.text().toStdString();
  // Only the key's last part is searched for: in the file, "logs" becomes the group header and the
  // rest is written as "watchdog\clearedAt".
  EXPECT_TRUE(folder.text().contains("clearedAt=1765432109.25")) << folder.text().toStdString();

  // A new store has an empty memory map of its own, so what it returns can only come from the
  // file.
  UiSettings later(nullptr);
  EXPECT_EQ(later.value(QStringLiteral("logs/view")).toString(), QStringLiteral("connections"));
  EXPECT_DOUBLE_EQ(later.value(QStringLiteral("logs/watchdog/clearedAt")).toDouble(),
                   1765432109.25);
  EXPECT_FALSE(later.value(QStringLiteral("absent")).isValid());
  EXPECT_EQ(later.value(QStringLiteral("absent"), 7).toInt(), 7);
}

// The file's group rule against the map's exact keys: one table, both stores.
TEST(UiSettings, RemovingFollowsTheStoresRules) {
  // "logs/watchdog" is both a value and the parent of two other keys. That overlap is what
  // separates the file's group removal from the map's exact match.
  const QStringList keys{"logs/view",
                         "logs/watchdog",
                         "logs/watchdog/clearedAt",
                         "logs/watchdog/columnWidths",
                         "logs/connection/A/clearedAt",
                         "logs/connection/B/clearedAt",
                         "trayHintDismissed"};
  const struct {
    const char* name;
    bool persistent;
    // True calls removePrefix, false calls remove.
    bool prefix;
    // Also the text that the changed signal must carry.
    QString what;
    // Listed in the order of `keys`, because the loop below rebuilds the list by walking `keys`.
    // For example, the prefix "logs/watch" ends inside a name yet takes three of the seven keys,
    // so four are left.
    QStringList left;
  } cases[] = {
      {"file: a group takes its keys",
       true,
       false,
       "logs/watchdog",
       {"logs/view", "logs/connection/A/clearedAt", "logs/connection/B/clearedAt",
        "trayHintDismissed"}},
      {"memory: exactly that key",
       false,
       false,
       "logs/watchdog",
       {"logs/view", "logs/watchdog/clearedAt", "logs/watchdog/columnWidths",
        "logs/connection/A/clearedAt", "logs/connection/B/clearedAt", "trayHintDismissed"}},
      {"file: empty key removes nothing", true, false, "", keys},
      {"file: prefix of connections",
       true,
       true,
       "logs/connection/",
       {"logs/view", "logs/watchdog", "logs/watchdog/clearedAt", "logs/watchdog/columnWidths",
        "trayHintDismissed"}},
      {"memory: prefix is plain text",
       false,
       true,
       "logs/watch",
       {"logs/view", "logs/connection/A/clearedAt", "logs/connection/B/clearedAt",
        "trayHintDismissed"}},
      {"file: empty prefix empties all", true, true, "", {}},
  };
  for (const auto& c : cases) {
    // Built for the file cases only and gone at the end of each turn, so a memory case that
    // follows a file case finds no organisation name.
    std::optional<SettingsFolder> folder;
    if (c.persistent) folder.emplace();
    UiSettings store(nullptr);
    ASSERT_EQ(store.persistent(), c.persistent) << c.name;
    for (const QString& key : keys) store.setValue(key, 1);
    // Attached after the store is filled, so that the seven signals of the filling are not
    // counted.
    QSignalSpy changed(&store, &UiSettings::changed);
    if (c.prefix) {
      store.removePrefix(c.what);
    } else {
      store.remove(c.what);
    }
    // One signal for each call, whether it removed three keys, all of them or, for the empty key,
    // none.
    ASSERT_EQ(changed.size(), 1) << c.name;
    EXPECT_EQ(changed.at(0).at(0).toString(), c.what) << c.name;
    QStringList left;
    for (const QString& key : keys) {
      if (store.value(key).isValid()) left.append(key);
    }
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(UiSettings, EveryChangeIsSignalledEvenWithoutEffect) {
  SettingsFolder folder;
  UiSettings store(nullptr);
  QSignalSpy changed(&store, &UiSettings::changed);
  store.setValue(QStringLiteral("logs/view"), QStringLiteral("watchdog"));
  store.setValue(QStringLiteral("logs/view"), QStringLiteral("watchdog"));
  store.remove(QStringLiteral("never/there"));
  store.removePrefix(QStringLiteral("nothing/"));
  // The second setValue writes the value already there and still counts: the store does not
  // compare old and new. Index 2 below is the remove call.
  ASSERT_EQ(changed.size(), 4);
  EXPECT_EQ(changed.at(2).at(0).toString(), QStringLiteral("never/there"));
}

// A damaged file is never read in part nor written over: it is set aside,
// the defaults apply and a new file starts beside it.
TEST(UiSettings, DamagedFileIsSetAsideAndDefaultsApply) {
  SettingsFolder folder;
  // The first two lines alone would read well and give "connections"; the byte 0xff makes the text
  // invalid UTF-8, so the whole file is refused.
  const QByteArray damaged("[logs]\nview=connections\n\x01\x02garbage\xff\n");
  ASSERT_TRUE(folder.write(damaged));
  UiSettings store(nullptr);
  // This read is what sets the file aside; constructing the store touches no file. Getting
  // "connections" here would mean that the damaged file was read in part.
  EXPECT_EQ(store.value(QStringLiteral("logs/view"), QStringLiteral("watchdog")).toString(),
            QStringLiteral("watchdog"));
  const QStringList aside = folder.aside();
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QFileInfo(folder.file()).absolutePath() + "/" + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), damaged);

  store.setValue(QStringLiteral("logs/view"), QStringLiteral("connections"));
  EXPECT_TRUE(folder.text().contains("view=connections"));
  // Still one: the new file passes the check, so later calls do not set it aside.
  EXPECT_EQ(folder.aside().size(), 1);
}

// When the damaged file cannot be moved (its folder is read-only), nothing
// is written over it and the run keeps its values in memory.
TEST(UiSettings, DamagedFileThatCannotBeMovedIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  SettingsFolder folder;
  const QByteArray damaged("[logs\nview=connections\n");
  ASSERT_TRUE(folder.write(damaged));
  const QString dir = QFileInfo(folder.file()).absolutePath();
  // Renaming needs write permission on the folder, not on the file, so this is what makes setting
  // aside fail.
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
  UiSettings store(nullptr);
  store.setValue(QStringLiteral("logs/view"), QStringLiteral("watchdog"));
  // Each call tries the file again, fails again and falls back to the map, where setValue left the
  // value.
  EXPECT_EQ(store.value(QStringLiteral("logs/view")).toString(), QStringLiteral("watchdog"));
  EXPECT_EQ(openSettingsFile(), nullptr);
  // Restored so that the folder's contents can be deleted afterwards. The checks above are
  // EXPECTs, so this line is reached even when one of them fails.
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(folder.text(), damaged);
  EXPECT_TRUE(folder.aside().isEmpty());
}

TEST(UiSettings, WithoutOrganisationTheStoreIsMemoryOnly) {
  // A precondition: a test that ran earlier in this process must not leave its organisation name
  // behind.
  ASSERT_TRUE(QCoreApplication::organizationName().isEmpty());
  UiSettings store(nullptr);
  EXPECT_FALSE(store.persistent());
  EXPECT_EQ(openSettingsFile(), nullptr);
  store.setValue(QStringLiteral("logs/view"), QStringLiteral("connections"));
  EXPECT_EQ(store.value(QStringLiteral("logs/view")).toString(), QStringLiteral("connections"));
}

// QML reaches one program-owned store: an absent key is undefined, and a
// destroyed engine leaves the store alive.
TEST(UiSettings, QmlSingletonIsTheProgramsStore) {
  pelorin::ui::registerQmlModule();
  {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml\nimport Pelorin\nQtObject {\n"
        "  property bool absentUndefined: UiSettings.value('qml/absent') === undefined\n"
        "  property var store: UiSettings\n"
        "  Component.onCompleted: UiSettings.setValue('qml/written', 'yes')\n}\n",
        QUrl());
    // Declared after the engine and so destroyed before it. Component.onCompleted runs within
    // create, so the value is already written when the checks start.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_TRUE(object->property("absentUndefined").toBool());
    EXPECT_EQ(object->property("store").value<QObject*>(), UiSettings::instance());
  }
  // Read after the block has destroyed the engine: this fails if the engine took the store with
  // it.
  EXPECT_EQ(UiSettings::instance()->value(QStringLiteral("qml/written")).toString(),
            QStringLiteral("yes"));
  // The instance lives as long as the process, so a key left here would be seen by later tests.
  UiSettings::instance()->remove(QStringLiteral("qml/written"));
}

}  // namespace
}  // namespace pelorin::ui_settings_test
