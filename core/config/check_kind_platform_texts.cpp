// The platform wording of the periodic checks: the Linux, Windows and iOS
// flavours name the WireGuard pieces and the DNS settings they really use;
// macOS keeps the checks' own wording.
#include "core/config/check_kind.h"
#include "core/text/l10n.h"
#include "core/text/platform_texts.h"

namespace pelorin {

std::string PlatformTexts::checkTitle(CheckKind check, ProfileKind kind) const {
  if (isMac()) return title(check, kind);
  bool exit = kind == ProfileKind::exit;
  if (check == CheckKind::resolverFiles) return tr("Настройки DNS доменов");
  if (check == CheckKind::tunnelInterface && exit) return tr("Интерфейс pelorin-wg");
  if (check == CheckKind::process && exit) {
    return flavor == Flavor::windows ? tr("Служба туннеля WireGuard")
                                     : tr("Туннель WireGuard в ядре");
  }
  return title(check, kind);
}

std::string PlatformTexts::checkFailureText(CheckKind check, ProfileKind kind) const {
  if (isMac()) return failureText(check, kind);
  switch (check) {
    case CheckKind::process:
      if (kind != ProfileKind::exit) break;
      return flavor == Flavor::windows
                 ? tr("службы туннеля WireGuard нет, пока выход должен быть включён")
                 : tr("интерфейса WireGuard нет, пока выход должен быть включён");
    case CheckKind::directRoutes:
      return tr(
          "адрес из списка «прямо в интернет» смотрит не в физический интерфейс или пропал его DNS "
          "домена");
    case CheckKind::exitDNS:
      return tr("ретранслятор на 127.0.0.1 не отвечает, а система смотрит в него");
    case CheckKind::resolverFiles:
      return tr("настройки DNS на интерфейсе туннеля пропали или в них другой DNS");
    default:
      break;
  }
  return failureText(check, kind);
}

}  // namespace pelorin
