#include "ui/shell/qml_module.h"

#include <mutex>

// Made by the build from the module's type declarations.
void qml_register_types_Pelorin();

namespace pelorin::ui {

void registerQmlModule() {
  static std::once_flag once;
  std::call_once(once, [] { qml_register_types_Pelorin(); });
}

}  // namespace pelorin::ui
