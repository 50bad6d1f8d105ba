#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace pelorin::ui {

// The interface language, "ru" or "en": the option when given, else the
// first of PELORIN_LANG, LC_ALL, LC_MESSAGES and LANG that is set; none, "C"
// and "POSIX" mean Russian, any language but Russian means English.
QString resolveLanguage(const QString& option, const QProcessEnvironment& environment);

// Installs the interface catalogue of the language (":/i18n/pelorin_en.qm"
// for "en", else the Russian one) in place of the one installed before,
// with Qt's own Russian catalogues (Qt's and Qt Quick's) beside the Russian
// one where the system has them, and makes the language's locale the
// default, so that Qt's own views write dates in it; false when the
// interface catalogue does not load.
bool applyLanguage(QCoreApplication* application, const QString& language);

// The texts of Qt Quick's file dialog ("File name", "Filter") that the
// interface's catalogue translates under the dialog's context, "FileDialog".
QStringList quickDialogTexts();

}  // namespace pelorin::ui
