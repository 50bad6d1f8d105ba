/*
 * Turns a status into its translated title, and to and from its case name by way of the EnumNames
 * table. The Russian texts are the keys that tr looks up.
 */
#include "core/status/connection_status.h"

#include "core/text/l10n.h"

namespace pelorin::connection_status {

std::string title(ConnectionStatus status) {
  // Without a default label, the compiler can warn about a status that has no title.
  switch (status) {
    case ConnectionStatus::disconnected:
      return tr("Отключено");
    case ConnectionStatus::connecting:
      return tr("Подключение");
    case ConnectionStatus::connected:
      return tr("Подключено");
    case ConnectionStatus::reconnecting:
      return tr("Переподключение");
    case ConnectionStatus::authFailed:
      return tr("Ошибка входа");
    case ConnectionStatus::foreignVPNConflict:
      return tr("Конфликт с чужим VPN");
    case ConnectionStatus::certificateUntrusted:
      return tr("Сертификат не принят");
    case ConnectionStatus::paused:
      return tr("Пауза");
  }
  // Reached just for a value outside the enumerators, such as a bad cast; it reads as
  // disconnected.
  return tr("Отключено");
}

std::optional<ConnectionStatus> fromText(std::string_view text) {
  return enumFromName<ConnectionStatus>(text);
}

std::string_view text(ConnectionStatus status) {
  return nameOf(status);
}

}  // namespace pelorin::connection_status
