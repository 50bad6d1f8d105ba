/*
 * Turns the configuration and the daemon's snapshot into what the connection list and the tray
 * menu show. The rows follow the configuration, not the snapshot, so a profile the daemon does not
 * know yet still gets one, filled in by ConnectionRow::make. The headline counts over finished
 * rows, while the notices read the snapshot directly. Nothing is kept between calls.
 */
#include "core/presentation/menu_presentation.h"

#include <algorithm>
#include <string_view>

#include "core/base/text_trimming.h"
#include "core/text/country_info.h"
#include "core/text/l10n.h"

namespace pelorin::MenuPresentation {

std::string title(const InternalProfile& profile) {
  // A name of blanks such as " \t " trims to nothing and falls through to the host, which is
  // returned as written.
  std::string name = std::string(trimText(profile.name, Trim::spacesAndTabs));
  if (!name.empty()) return name;
  if (!profile.host.empty()) return profile.host;
  return tr("Без названия");
}

std::string title(const ExitProfile& exit) {
  std::string name = std::string(trimText(exit.name, Trim::spacesAndTabs));
  if (!name.empty()) return name;
  if (auto country = CountryInfo::name(exit.countryCode)) return *country;
  if (!exit.endpointHost.empty()) return exit.endpointHost;
  return tr("Выход");
}

std::vector<ConnectionRow> rows(const PelorinConfiguration& configuration,
                                const EngineSnapshot* snapshot, TimePoint now,
                                const TimeZone& zone) {
  // Null stands both for no snapshot and for a snapshot without this id; make shows either as off.
  auto sessionOf = [&](const UUID& id) { return snapshot ? snapshot->session(id) : nullptr; };
  std::vector<ConnectionRow> result;
  result.reserve(configuration.profiles.size() + configuration.exits.size());
  for (const InternalProfile& profile : configuration.profiles) {
    result.push_back(ConnectionRow::make(profile.id, ProfileKind::internal, title(profile),
                                         std::nullopt, sessionOf(profile.id), now,
                                         configuration.watchdog.showPing, zone));
  }
  for (const ExitProfile& exit : configuration.exits) {
    result.push_back(ConnectionRow::make(exit.id, ProfileKind::exit, title(exit),
                                         CountryInfo::flag(exit.countryCode), sessionOf(exit.id),
                                         now, false, zone));
  }
  return result;
}

std::string headline(const std::vector<ConnectionRow>& rows) {
  if (rows.empty()) return tr("Подключений нет");
  const auto on =
      std::count_if(rows.begin(), rows.end(), [](const ConnectionRow& row) { return row.isOn; });
  if (on == 0) return tr("Всё выключено");
  // Requires isOn too, so N cannot exceed M: a row that is connected but switched off is left out
  // of both counts.
  const auto connected = std::count_if(rows.begin(), rows.end(), [](const ConnectionRow& row) {
    return row.isOn && row.status == ConnectionStatus::connected && !row.gatewaySilent;
  });
  return tr("Подключено: %@ из %@", connected, on);
}

std::vector<std::string> notices(const EngineSnapshot* snapshot) {
  std::vector<std::string> result;
  if (!snapshot) return result;
  if (snapshot->proxyWarning) result.push_back(*snapshot->proxyWarning);
  const bool anyOn = std::any_of(snapshot->sessions.begin(), snapshot->sessions.end(),
                                 [](const SessionSnapshot& session) { return session.enabled; });
  // With everything switched off no connection waits for a network, so its absence is not
  // reported.
  if (!snapshot->physical && anyOn) {
    result.push_back(tr("Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть."));
  }
  return result;
}

}  // namespace pelorin::MenuPresentation
