#pragma once

#include <QLoggingCategory>

namespace pelorin::ui {

// The interface's logging categories: the agent link, the application shell
// (and script callbacks), and the tray. Every level is enabled.
Q_DECLARE_LOGGING_CATEGORY(lcAgent)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcTray)

}  // namespace pelorin::ui
