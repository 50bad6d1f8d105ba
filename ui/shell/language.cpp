#include "ui/shell/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

namespace pelorin::ui {

namespace {
// Texts of Qt Quick's own file dialog that the system's Qt catalogues lack:
// the interface's catalogue carries them under the dialog's context.
constexpr const char* kQuickDialogTexts[] = {QT_TRANSLATE_NOOP("FileDialog", "File name"),
                                             QT_TRANSLATE_NOOP("FileDialog", "Filter")};
// The system's Qt catalogues for Russian: Qt's widgets and platform texts,
// and Qt Quick's.
constexpr const char* kQtCatalogues[] = {"qt_ru", "qtdeclarative_ru"};
}  // namespace

QStringList quickDialogTexts() {
  QStringList texts;
  for (const char* text : kQuickDialogTexts) texts.append(QString::fromLatin1(text));
  return texts;
}

QString resolveLanguage(const QString& option, const QProcessEnvironment& environment) {
  QString chosen = option.trimmed();
  if (chosen.isEmpty()) {
    for (const char* name : {"PELORIN_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      chosen = environment.value(QLatin1String(name)).trimmed();
      if (!chosen.isEmpty()) break;
    }
  }
  const qsizetype cut = chosen.indexOf(QRegularExpression(QStringLiteral("[.@]")));
  if (cut >= 0) chosen.truncate(cut);
  if (chosen.isEmpty() || chosen.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0 ||
      chosen.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0) {
    return QStringLiteral("ru");
  }
  const QString primary = chosen.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0);
  return primary.toLower() == QLatin1String("ru") ? QStringLiteral("ru") : QStringLiteral("en");
}

bool applyLanguage(QCoreApplication* application, const QString& language) {
  static QPointer<QTranslator> installed;
  static QList<QPointer<QTranslator>> installedQt;
  const auto remove = [application](QPointer<QTranslator>& each) {
    if (each) {
      application->removeTranslator(each);
      each->deleteLater();
    }
    each = nullptr;
  };
  remove(installed);
  for (QPointer<QTranslator>& each : installedQt) remove(each);
  installedQt.clear();
  auto* translator = new QTranslator(application);
  const QString code = language == QLatin1String("en") ? language : QStringLiteral("ru");
  if (!translator->load(QStringLiteral(":/i18n/pelorin_%1.qm").arg(code))) {
    delete translator;
    return false;
  }
  // Qt's own texts (its file dialog, its controls) in Russian from the
  // system's Qt catalogues, where they are installed; English needs none.
  // Installed first, so that the interface's own catalogue is asked first.
  if (code == QLatin1String("ru")) {
    for (const char* name : kQtCatalogues) {
      auto* qt = new QTranslator(application);
      if (qt->load(QString::fromLatin1(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        application->installTranslator(qt);
        installedQt.append(qt);
      } else {
        delete qt;
      }
    }
  }
  application->installTranslator(translator);
  installed = translator;
  // Dates and numbers of Qt's own views (the file dialog's) in the
  // window's language.
  QLocale::setDefault(code == QLatin1String("ru")
                          ? QLocale(QLocale::Russian, QLocale::Russia)
                          : QLocale(QLocale::English, QLocale::UnitedStates));
  return true;
}

}  // namespace pelorin::ui
