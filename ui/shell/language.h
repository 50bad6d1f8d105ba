#pragma once

#include <QProcessEnvironment>
#include <QString>

class QCoreApplication;

namespace pelorin::ui {

// The interface language, "ru" or "en": the option when given, else the
// first of PELORIN_LANG, LC_ALL, LC_MESSAGES and LANG that is set; none, "C"
// and "POSIX" mean Russian, any language but Russian means English.
QString resolveLanguage(const QString& option, const QProcessEnvironment& environment);

// Installs the interface catalogue of the language (":/i18n/pelorin_en.qm"
// for "en", else the Russian one) in place of the one installed before,
// with Qt's own Russian catalogue beside the Russian one where the system
// has it; false when the interface catalogue does not load.
bool applyLanguage(QCoreApplication* application, const QString& language);

}  // namespace pelorin::ui
