#pragma once

#include <QString>

namespace pelorin::ui {

// Whether Qt shows the desktop's own file dialog (which asks before
// replacing a file itself) rather than its Qt Quick one. Decided from the
// platform plugin, the requested or desktop-chosen platform theme and
// whether that theme's plugin is installed in pluginDir. When unsure the
// answer is no: the interface then asks before replacing a file, and a
// question too many is better than a file overwritten silently.
bool platformFileDialogExpected(const QString& platformName, const QString& themeRequest,
                                const QString& currentDesktop, const QString& pluginDir);

// The same for this process.
bool platformFileDialogExpected();

}  // namespace pelorin::ui
