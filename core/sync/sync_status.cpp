/*
 * Turns the state of sync into what the user reads: a badge for each synced connection and one
 * line of text in the current language. line() picks the text by phase and hands the offline and
 * agreed phases to helpers that build theirs from a reason or a date. The current time and the
 * zone are passed in, so the wording of dates depends on the caller's values and not on a clock
 * read here.
 */
#include "core/sync/sync_status.h"

#include "core/base/text_trimming.h"
#include "core/text/date_pattern.h"
#include "core/text/l10n.h"

namespace pelorin {

const ICloudSyncStatus& ICloudSyncStatus::off() {
  static const ICloudSyncStatus status{SyncPhase::of(SyncPhase::Kind::off), {}, {}};
  return status;
}

std::map<UUID, SyncBadge> ICloudSyncStatus::badgesFor(const PelorinConfiguration& configuration,
                                                      const std::map<UUID, std::string>& conflicts,
                                                      bool blockAll) {
  std::map<UUID, SyncBadge> badges;
  const auto give = [&](const UUID& id) {
    badges[id] = blockAll || conflicts.contains(id) ? SyncBadge::blocked : SyncBadge::synced;
  };
  for (const UUID& id : configuration.iCloud.profiles) {
    // The book may list ids whose connection is gone from this configuration; they get no badge.
    if (configuration.profile(id)) give(id);
  }
  for (const UUID& id : configuration.iCloud.exits) {
    if (configuration.exit(id)) give(id);
  }
  return badges;
}

namespace SyncTexts {

std::string signedOutText() {
  return tr(
      "Синхронизация хранится в вашем аккаунте Пелорина на сайте. Войдите в аккаунт на этом "
      "устройстве");
}

std::string line(const SyncPhase& phase, TimePoint now, const TimeZone& zone) {
  using Kind = SyncPhase::Kind;
  switch (phase.kind) {
    case Kind::offline:
      return offlineLine(phase.text);
    case Kind::conflict:
      return phase.text;
    case Kind::agreed:
      return agreedLine(phase.date, now, zone);
    case Kind::off:
    // These phases show no text, so callers must expect an empty line.
    case Kind::driveOff:
    case Kind::downloading:
      return {};
    case Kind::unreadable:
      return tr("Файл синхронизации не разобрался и оставлен как есть");
    case Kind::waitingUpload:
      return tr("Ждёт выгрузки");
    case Kind::signedOut:
      return signedOutText();
    case Kind::needsKey:
      return tr("На сайте есть данные. Введите код восстановления с другого устройства");
    case Kind::wrongKey:
      return tr(
          "Ключ этого устройства не подходит к данным на сайте. Введите код восстановления ещё "
          "раз");
  }
  // Every listed kind returns above; this covers a value outside the enumeration.
  return {};
}

std::string offlineLine(std::string_view reason) {
  // The sentence template adds its own full stop, so "timeout.." is cut to "timeout". A reason
  // made only of dots ends up empty and takes the text without a reason.
  std::string_view cleaned = trimText(reason, Trim::spacesAndTabs);
  while (cleaned.ends_with('.')) cleaned.remove_suffix(1);
  if (cleaned.empty()) return tr("Сайт Пелорина недоступен, сверка повторится позже");
  return tr("Сайт Пелорина недоступен: %@. Сверка повторится позже", std::string(cleaned));
}

std::string agreedLine(TimePoint date, TimePoint now, const TimeZone& zone) {
  const CivilTime when = zone.civil(date);
  const std::string time = formatDatePattern("HH:mm", when);
  // Both times are compared as calendar days in the user's zone, so 23:59 seen two minutes later
  // is no longer today.
  if (when.isSameDay(zone.civil(now))) return tr("Сверено сегодня в %@", time);
  return tr("Сверено %@ в %@", dayText(date, now, zone), time);
}

std::string dayText(TimePoint date, TimePoint now, const TimeZone& zone) {
  const CivilTime when = zone.civil(date);
  // The year appears only when it differs from the current one in that zone, as for a December
  // date read in January.
  return formatDatePattern(when.year == zone.civil(now).year ? "d MMMM" : "d MMMM yyyy", when);
}

}  // namespace SyncTexts

}  // namespace pelorin
