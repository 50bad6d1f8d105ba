#pragma once

#include <QString>
#include <QStringList>

namespace pelorin::ui {

// Builds every QML component of the interface without a display or an
// agent: once with a fixed agent state and once with an empty one, then a
// probe of the singletons and the tray pictures. Returns the failures, one
// line each; empty means success. `moduleDirectory` is where the QML files
// are looked for (the module's resources unless a test says otherwise).
QStringList runSelfTest(const QString& moduleDirectory = QStringLiteral(":/Pelorin"));

// Appends a line to the file named by $PELORIN_SELFTEST_TRACE (nothing when
// it is unset or empty), so that a crash can be located afterwards.
void traceStep(const QString& step);

}  // namespace pelorin::ui
