/*
 * Defines the logging categories once, so that including sources share the same objects.
 */
#include "ui/agent_link/agent_log.h"

namespace pelorin::ui {

Q_LOGGING_CATEGORY(lcAgent, "pelorin.agent", QtDebugMsg)
Q_LOGGING_CATEGORY(lcUi, "pelorin.ui", QtDebugMsg)
Q_LOGGING_CATEGORY(lcTray, "pelorin.tray", QtDebugMsg)

}  // namespace pelorin::ui
