/*
 * Exercises AppController by itself, with lambdas and signal spies standing in for the shell that
 * would answer its signals. The handlers run inside the call that emits, so a test can call back
 * into the controller before showWindow returns, and the navigation tests depend on that.
 * Navigation and tray-hint cases each get a fresh controller, so no state passes from one to the
 * next. The file and instance tests change state of the whole process, the working directory and
 * the registered controller, and put it back before they end.
 */
#include "ui/shell/app_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "ui/testing/qt_printers.h"

namespace pelorin::app_controller_test {
namespace {

using pelorin::ui::AppController;

// What the application does inside showWindowRequested.
enum class WindowDuring { exists, createdNow, declined };

// Each navigation request reaches the window exactly once: a window made
// during the request takes it, an existing one gets navigationRequested.
TEST(AppController, NavigationReachesTheWindowOnce) {
  // Signals are written as tab|connectionId, so "watchdog|" names only a tab and "|0A1B" only a
  // connection. Only createdNow changes what the handler does; exists and declined both leave the
  // navigation untaken and so expect the same signal.
  const struct {
    const char* name;
    QString tab;
    QString connectionId;
    WindowDuring window;
    QVariantMap taken;    // what a window created during the request took
    QStringList emitted;  // signals after showWindowRequested
  } cases[] = {
      {"nothing named", "", "", WindowDuring::exists, {}, {}},
      {"new window takes the tab",
       "watchdog",
       "",
       WindowDuring::createdNow,
       {{"tab", "watchdog"}, {"connectionId", ""}},
       {}},
      {"existing window is told", "watchdog", "", WindowDuring::exists, {}, {"watchdog|"}},
      {"connection only", "", "0A1B", WindowDuring::exists, {}, {"|0A1B"}},
      {"declined while quitting", "preferences", "", WindowDuring::declined, {}, {"preferences|"}},
      {"new window, nothing named", "", "", WindowDuring::createdNow, {}, {}},
  };
  for (const auto& c : cases) {
    AppController app(nullptr);
    QVariantMap taken;
    QStringList order;
    // Recording "show" in the same list as the navigation lets one comparison check the order as
    // well as the number of signals.
    QObject::connect(&app, &AppController::showWindowRequested, [&] {
      order.append("show");
      // Taking the navigation here leaves showWindow nothing to announce, so a new window is not
      // told twice.
      if (c.window == WindowDuring::createdNow) taken = app.takeNavigation();
    });
    QObject::connect(&app, &AppController::navigationRequested,
                     [&](const QString& tab, const QString& id) { order.append(tab + "|" + id); });
    app.showWindow(c.tab, c.connectionId);
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(order, QStringList{"show"} + c.emitted) << c.name;
    // Nothing may stay pending after the request, or a window made later would take an old tab.
    EXPECT_TRUE(app.takeNavigation().isEmpty()) << c.name;
  }
}

TEST(AppController, TakingNavigationTwiceGivesNothingTheSecondTime) {
  AppController app(nullptr);
  QVariantMap first;
  QVariantMap second;
  QObject::connect(&app, &AppController::showWindowRequested, [&] {
    first = app.takeNavigation();
    second = app.takeNavigation();
  });
  // Both takes run inside this call, while the request is still pending. The first map holds both
  // keys although the tab is empty; only a request naming neither gives an empty map.
  app.showWindow("", "C0FFEE");
  EXPECT_EQ(first, (QVariantMap{{"tab", ""}, {"connectionId", "C0FFEE"}}));
  EXPECT_TRUE(second.isEmpty());
}

// The hint shows only once the tray has been reported missing, and never
// after it was dismissed; each step signals only a real change.
TEST(AppController, TrayHintFollowsTheTrayReports) {
  using Step = std::function<void(AppController&)>;
  // The loop indexes visible by step, so both lists need the same length. The hint starts hidden:
  // in "tray appears and leaves" it goes to true, false, true, which makes 3 signals.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> visible;  // after each step
    int hintSignals;
  } cases[] = {
      {"no tray before the first report",
       {[](auto& a) { a.setHasTray(false); }, [](auto& a) { a.setTrayKnown(true); }},
       {false, true},
       1},
      {"tray appears and leaves",
       {[](auto& a) { a.setTrayKnown(true); }, [](auto& a) { a.setHasTray(true); },
        [](auto& a) { a.setHasTray(false); }},
       {true, false, true},
       3},
      {"dismissed before the report",
       {[](auto& a) { a.setTrayHintDismissed(true); }, [](auto& a) { a.setTrayKnown(true); }},
       {false, false},
       0},
      {"dismissed while shown, twice",
       {[](auto& a) { a.setTrayKnown(true); }, [](auto& a) { a.dismissTrayHint(); },
        [](auto& a) { a.dismissTrayHint(); }},
       {true, false, false},
       2},
  };
  for (const auto& c : cases) {
    AppController app(nullptr);
    QSignalSpy hint(&app, &AppController::trayHintVisibleChanged);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i](app);
      EXPECT_EQ(app.trayHintVisible(), c.visible[i]) << c.name << " step " << i;
    }
    EXPECT_EQ(hint.size(), c.hintSignals) << c.name;
  }
}

// A second dismissal changes nothing on screen but is still written.
TEST(AppController, EveryDismissalAsksForTheWrite) {
  AppController app(nullptr);
  QSignalSpy written(&app, &AppController::trayHintDismissRequested);
  // The tray was never reported here, so the hint is not showing: the request to write does not
  // depend on its being visible.
  app.dismissTrayHint();
  app.dismissTrayHint();
  EXPECT_EQ(written.size(), 2);
}

TEST(AppController, FileExistsOnlyForRegularFiles) {
  QTemporaryDir dir;
  QFile file(dir.filePath("file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QFile::link(dir.filePath("file"), dir.filePath("link-to-file")));
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("link-to-dir")));
  // A symbolic link can be made to a target that does not exist, so this succeeds and gives a link
  // leading nowhere.
  ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
  const QString cwd = QDir::currentPath();
  // The relative path "file" resolves only from this directory. The assertions that can leave the
  // test early all come before this point; one placed after it would skip the restoring call at
  // the end.
  QDir::setCurrent(dir.path());
  const struct {
    QString path;
    bool exists;
  } cases[] = {
      {"", false},
      {dir.path(), false},
      {dir.filePath("file"), true},
      {"file", true},
      {dir.filePath("link-to-file"), true},
      {dir.filePath("link-to-dir"), false},
      {dir.filePath("dangling"), false},
      {dir.filePath("missing"), false},
  };
  AppController app(nullptr);
  for (const auto& c : cases) EXPECT_EQ(app.fileExists(c.path), c.exists) << c.path.toStdString();
  QDir::setCurrent(cwd);
}

// A popup is found from its item in the overlay (its content's parent),
// and from nothing else; QML may hold it without owning it.
TEST(AppController, PopupOfItsItemOnly) {
  // Declared before the component and the root so that it is destroyed after them.
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
import QtQuick.Templates as T
Item {
    readonly property T.Popup popup: popup
    readonly property Item plain: plain
    Item { id: plain }
    T.Popup { id: popup; contentItem: Item {} }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  auto* popup = root->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  // The content item sits inside the popup's own item, which exists even though the popup was
  // never opened.
  QQuickItem* popupItem = content->parentItem();
  ASSERT_NE(popupItem, nullptr);
  AppController app(nullptr);
  EXPECT_EQ(app.popupOf(popupItem), popup);
  // Checked after popupOf has handed the popup out: the QML garbage collector must not delete an
  // object that belongs to the root.
  EXPECT_EQ(QQmlEngine::objectOwnership(popup), QQmlEngine::CppOwnership);
  EXPECT_EQ(app.popupOf(content), nullptr);
  EXPECT_EQ(app.popupOf(root->property("plain").value<QObject*>()), nullptr);
  EXPECT_EQ(app.popupOf(root.get()), nullptr);
  EXPECT_EQ(app.popupOf(nullptr), nullptr);
}

TEST(AppController, ProcessWideInstanceOrOneMadeOnDemand) {
  AppController own(nullptr);
  // Only a pointer to a local object is registered, so it must be withdrawn before the test
  // returns.
  AppController::setInstance(&own);
  EXPECT_EQ(AppController::create(nullptr, nullptr), &own);
  AppController::setInstance(nullptr);
  EXPECT_EQ(AppController::instance(), nullptr);
  AppController* made = AppController::create(nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, &own);
  // The controller made on demand becomes the registered one, so a repeated create returns it and
  // makes no second.
  EXPECT_EQ(AppController::create(nullptr, nullptr), made);
  EXPECT_EQ(AppController::instance(), made);
  // Withdrawn before the delete, so the registered pointer never refers to a destroyed controller.
  AppController::setInstance(nullptr);
  delete made;
}

}  // namespace
}  // namespace pelorin::app_controller_test
