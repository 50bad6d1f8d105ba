#pragma once

#include <string>
#include <vector>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/config/pelorin_configuration.h"
#include "core/presentation/connection_row.h"
#include "core/protocol/engine_snapshot.h"

namespace pelorin {

// What the connection list and the tray menu show of the whole system: one
// row per connection, a one-line headline and the notices. Texts are in the
// current language.
namespace MenuPresentation {

// The internal profiles in configuration order, then the exits, each with
// its session from the snapshot (none without a snapshot). Internal rows show
// the ping when the watchdog settings say so; exits never do.
std::vector<ConnectionRow> rows(const PelorinConfiguration& configuration,
                                const EngineSnapshot* snapshot, TimePoint now,
                                const TimeZone& zone = TimeZone::local());

// "Подключений нет", "Всё выключено", or "Подключено: N из M" where M counts
// the rows that are on and N those of them connected with a gateway that
// answers.
std::string headline(const std::vector<ConnectionRow>& rows);

// The proxy warning, then the missing physical network when a connection is
// on; nothing without a snapshot.
std::vector<std::string> notices(const EngineSnapshot* snapshot);

// The title of a row: an internal profile's name without surrounding spaces
// and tabs, else its host, else "Без названия"; an exit's name likewise,
// else its country's name, else its server, else "Выход".
std::string title(const InternalProfile& profile);
std::string title(const ExitProfile& exit);

}  // namespace MenuPresentation
}  // namespace pelorin
