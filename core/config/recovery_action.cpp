/*
 * Turns a recovery action into user-facing text by passing Russian wording through tr().
 * platformDetails replaces only the routesOnly sentence and hands the other actions to details, so
 * their wording is kept in one place.
 */
#include "core/config/recovery_action.h"

#include "core/text/l10n.h"

namespace pelorin {

std::string title(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::routesOnly:
      return tr("Только маршруты");
    case RecoveryAction::soft:
      return tr("Мягкое");
    case RecoveryAction::hard:
      return tr("Жёсткое");
  }
  // Reached only by a value outside the three enumerators, such as a cast integer, which yields an
  // empty string.
  return {};
}

std::string details(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::routesOnly:
      return tr("Вернуть обход, маршруты и resolver. Процесс не трогать.");
    case RecoveryAction::soft:
      return tr(
          "Выход WireGuard: настроить заново без перезапуска. FortiGate мягкого переподключения не "
          "знает: там "
          "это жёсткое.");
    case RecoveryAction::hard:
      return tr("Остановить процесс и запустить снова.");
  }
  return {};
}

std::string platformDetails(RecoveryAction action) {
  if (action == RecoveryAction::routesOnly)
    return tr("Вернуть обход, маршруты и DNS доменов. Процесс не трогать.");
  return details(action);
}

}  // namespace pelorin
