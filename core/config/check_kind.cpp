/*
 * Holds the fixed facts about each connection check: which profile kinds it applies to, whether it
 * starts switched on, and the texts that name it, describe its failure and say what is done about
 * it. The functions are independent lookups by check, with no shared state and no required order
 * of calls. The text functions do not consult applies(), so a caller has to filter by profile kind
 * first. A new check needs a case in each full switch, or it falls through to false or an empty
 * string.
 */
#include "core/config/check_kind.h"

#include "core/text/l10n.h"

namespace pelorin {

// The stored name "management" maps to the session check and is tested before the general lookup,
// so settings that hold it keep selecting that check. Other names go to enumFromName unchanged.
std::optional<CheckKind> checkKindFromStoredName(std::string_view name) {
  if (name == "management") return CheckKind::session;
  return enumFromName<CheckKind>(name);
}

// Checks fall into three groups: those for both kinds, those for exit only and those for internal
// only. For example, exitDNS gives true for an exit profile and false for an internal one, while
// blackhole gives true for both.
bool applies(CheckKind check, ProfileKind kind) {
  switch (check) {
    case CheckKind::process:
    case CheckKind::session:
    case CheckKind::tunnelInterface:
    case CheckKind::serverRoute:
    case CheckKind::blackhole:
      return true;
    case CheckKind::directRoutes:
    case CheckKind::exitDNS:
      return kind == ProfileKind::exit;
    case CheckKind::profileRoutes:
    case CheckKind::resolverFiles:
    case CheckKind::dnsRefresh:
    case CheckKind::tunnelTraffic:
    case CheckKind::tcpProbe:
    case CheckKind::authFailure:
      return kind == ProfileKind::internal;
  }
  // Reached only by a value outside the cases above; such a check applies to no profile.
  return false;
}

// Every check starts switched on except the TCP probe.
bool defaultSwitch(CheckKind check) {
  return check != CheckKind::tcpProbe;
}

// The kind changes the wording only for process, session, tunnelInterface and serverRoute, where
// the two kinds run on different tunnel software: session is a WireGuard handshake for exit, but a
// raised tunnel for internal. The remaining checks return the same title whatever kind is passed.
std::string title(CheckKind check, ProfileKind kind) {
  bool exit = kind == ProfileKind::exit;
  switch (check) {
    case CheckKind::process:
      return exit ? tr("Процесс wireguard-go") : tr("Процесс openfortivpn");
    case CheckKind::session:
      return exit ? tr("Рукопожатие WireGuard") : tr("Туннель поднялся");
    case CheckKind::tunnelInterface:
      return exit ? tr("Интерфейс utun") : tr("Интерфейс ppp");
    case CheckKind::serverRoute:
      return exit ? tr("Маршрут до сервера WireGuard") : tr("Маршрут до шлюза FortiGate");
    case CheckKind::directRoutes:
      return tr("Прямые адреса выхода");
    case CheckKind::exitDNS:
      return tr("Локальный DNS выхода");
    case CheckKind::profileRoutes:
      return tr("Маршруты IP профиля");
    case CheckKind::resolverFiles:
      return tr("Файлы resolver");
    case CheckKind::dnsRefresh:
      return tr("Адреса доменов");
    case CheckKind::tunnelTraffic:
      return tr("Пакеты от шлюза");
    case CheckKind::tcpProbe:
      return tr("TCP-проверка");
    case CheckKind::blackhole:
      return tr("Чёрная дыра");
    case CheckKind::authFailure:
      return tr("Неверный пароль");
  }
  return {};
}

// Only session depends on the kind here. The limits of 3 minutes, 45 seconds and 3 seconds are
// written into the texts, so a changed limit needs its text changed too.
std::string failureText(CheckKind check, ProfileKind kind) {
  switch (check) {
    case CheckKind::process:
      return tr("процесса нет, пока профиль должен быть включён");
    case CheckKind::session:
      return kind == ProfileKind::exit ? tr("рукопожатия не было дольше 3 минут")
                                       : tr("туннель не поднялся за 45 секунд после старта");
    case CheckKind::tunnelInterface:
      return tr("интерфейса нет или он без адреса");
    case CheckKind::serverRoute:
      return tr("/32 до сервера смотрит не в физический интерфейс");
    case CheckKind::directRoutes:
      return tr(
          "адрес из списка «прямо в интернет» смотрит не в физический интерфейс или пропал его "
          "resolver");
    case CheckKind::exitDNS:
      return tr("ретранслятор на 127.0.0.1 не отвечает, а Mac смотрит в него");
    case CheckKind::profileRoutes:
      return tr("маршрут адреса смотрит не в наш туннель");
    case CheckKind::resolverFiles:
      return tr("файла нет или в нём другой DNS");
    case CheckKind::dnsRefresh:
      return tr("имя не резолвится или сменился A-адрес");
    case CheckKind::tunnelTraffic:
      return tr("после автоматического переподключения от шлюза не пришло ни одного пакета");
    case CheckKind::tcpProbe:
      return tr("нет TCP-соединения с адресом за 3 секунды");
    case CheckKind::blackhole:
      return tr("профиль включён, а туннель не подключён");
    case CheckKind::authFailure:
      return tr("шлюз не принял логин или пароль");
  }
  return {};
}

// The first four checks share one general phrase for the recovery action; the others name their
// own specific step.
std::string actionText(CheckKind check) {
  switch (check) {
    case CheckKind::process:
    case CheckKind::session:
    case CheckKind::tunnelInterface:
    case CheckKind::tcpProbe:
      return tr("действие восстановления");
    case CheckKind::serverRoute:
      return tr("вернуть обходной маршрут, без переподключения");
    case CheckKind::directRoutes:
      return tr("вернуть маршрут и resolver, без переподключения");
    case CheckKind::exitDNS:
      return tr("перезапустить ретранслятор, если не помогло — вернуть прямой DNS выхода");
    case CheckKind::profileRoutes:
      return tr("вернуть маршруты; при чужом полном VPN — «конфликт», без цикла");
    case CheckKind::resolverFiles:
      return tr("записать заново");
    case CheckKind::dnsRefresh:
      return tr("обновить /32; DNS молчит два периода — восстановление");
    case CheckKind::tunnelTraffic:
      return tr("жёсткий перезапуск с паузой, не больше двух раз за обрыв; в меню — «шлюз молчит»");
    case CheckKind::blackhole:
      return tr("reject-маршрут на адреса профиля на время простоя");
    case CheckKind::authFailure:
      return tr("не переподключаться, статус «ошибка входа»");
  }
  return {};
}

// Replaces the wording of just the two checks whose usual text speaks of resolver entries or
// files, and takes the rest from actionText(). Because of the default, a new check gets its
// actionText() wording here without an edit.
std::string platformActionText(CheckKind check) {
  switch (check) {
    case CheckKind::directRoutes:
      return tr("вернуть маршрут и DNS домена, без переподключения");
    case CheckKind::resolverFiles:
      return tr("записать настройки DNS заново");
    default:
      return actionText(check);
  }
}

}  // namespace pelorin
