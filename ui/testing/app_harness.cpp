/*
 * Lets tests set the tray state of the AppController and ask about the process they run in. The
 * setters only forward to the controller, and reset() is built from them. The queries read the
 * environment, the C library's locale and the clipboard afresh at each call and change none of
 * them.
 */
#include "ui/testing/app_harness.h"

#include <langinfo.h>
#include <locale.h>

#include <QClipboard>
#include <QGuiApplication>
#include <clocale>

#include "ui/shell/app_controller.h"

namespace pelorin::testlab {

namespace {
// The null arguments stand where QML would pass its engines when it creates a singleton.
ui::AppController* app() {
  return ui::AppController::create(nullptr, nullptr);
}
}  // namespace

void AppHarness::setTray(bool known, bool shown) {
  app()->setTrayKnown(known);
  app()->setHasTray(shown);
}

void AppHarness::setTrayHintDismissed(bool dismissed) {
  app()->setTrayHintDismissed(dismissed);
}

void AppHarness::reset() {
  setTray(false, false);
  setTrayHintDismissed(false);
}

QString AppHarness::environment(const QString& name) const {
  return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QVariantMap AppHarness::processLocale() const {
  QString asked;
  // The C library's own order of precedence. An empty variable counts as unset: LC_ALL="" with
  // LANG=ru_RU.UTF-8 gives ru_RU.UTF-8.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    asked = qEnvironmentVariable(name);
    if (!asked.isEmpty()) break;
  }
  // With nothing asked for there is no name to look up, so this counts as known.
  bool known = asked.isEmpty();
  if (!known) {
    // newlocale() returns null for a locale the system lacks. The object is only a trial and is
    // freed without being put in force.
    if (locale_t locale = ::newlocale(LC_ALL_MASK, asked.toLocal8Bit().constData(), nullptr)) {
      ::freelocale(locale);
      known = true;
    }
  }
  // A null second argument queries the locale without changing it.
  const char* characters = ::setlocale(LC_CTYPE, nullptr);
  return {{QStringLiteral("asked"), asked},
          {QStringLiteral("known"), known},
          {QStringLiteral("characters"), QString::fromLocal8Bit(characters ? characters : "")},
          {QStringLiteral("codeset"), QString::fromLocal8Bit(::nl_langinfo(CODESET))}};
}

// Tells apart the two reasons for an empty primarySelection(): no selected text, or a platform
// without such a selection.
bool AppHarness::selectionSupported() const {
  return QGuiApplication::clipboard()->supportsSelection();
}

QString AppHarness::primarySelection() const {
  return QGuiApplication::clipboard()->text(QClipboard::Selection);
}

QString AppHarness::platform() const {
  return QGuiApplication::platformName();
}

}  // namespace pelorin::testlab
