#pragma once

namespace pelorin::ui {

// Registers the C++ types of the QML module "Pelorin" (Agent, App,
// Clipboard, ThemeWatcher, UiSettings); its QML files are in the resources under
// ":/Pelorin". Safe to call more than once.
void registerQmlModule();

}  // namespace pelorin::ui
