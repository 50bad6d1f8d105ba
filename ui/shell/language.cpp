#include "ui/shell/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

namespace pelorin::ui {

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
  static QPointer<QTranslator> installedQt;
  for (QPointer<QTranslator>* each : {&installed, &installedQt}) {
    if (*each) {
      application->removeTranslator(*each);
      (*each)->deleteLater();
    }
    *each = nullptr;
  }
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
    auto* qt = new QTranslator(application);
    if (qt->load(QStringLiteral("qt_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      application->installTranslator(qt);
      installedQt = qt;
    } else {
      delete qt;
    }
  }
  application->installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace pelorin::ui
