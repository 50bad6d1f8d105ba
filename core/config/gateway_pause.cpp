/*
 * Compares gateway pauses, words them for the user and stores them as JSON; it also gives the
 * pause choices their titles and lengths and derives the slot identifier. The wording depends on
 * three things: whether the pause is manual, whether it has an end, and whether a holder is named.
 * End times go through one shared formatter, so the short and the long text agree on them.
 */
#include "core/config/gateway_pause.h"

#include <cmath>
#include <cstdio>

#include "core/config/config_text.h"
#include "core/crypto/sha256.h"
#include "core/json/json_writer.h"
#include "core/text/date_pattern.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// An empty name is treated like no name, so no text shows empty quotes. The comparison below still
// tells the two apart.
bool hasUsableHolder(const GatewayPause& pause) {
  return pause.holder && !pause.holder->empty();
}

}  // namespace

bool GatewayPause::isSameAs(const GatewayPause& other) const {
  if (holder != other.holder || manual != other.manual) return false;
  // Once this has passed, an absent end here means an absent end there too, so both can be
  // dereferenced below.
  if (until.has_value() != other.until.has_value()) return false;
  if (!until) return true;
  // The tolerance makes this relation non-transitive: of ends at 0, 20 and 40 seconds the
  // neighbours match, but the first and last do not. It cannot replace equality where hashing is
  // involved.
  return std::fabs(secondsSince1970(*until) - secondsSince1970(*other.until)) < 30.0;
}

std::string GatewayPause::untilText(TimePoint end, TimePoint now, const TimeZone& zone,
                                    bool withPreposition) {
  // Both moments are turned into civil time in the same zone before their days are compared; the
  // zone can decide whether a date is shown.
  CivilTime shown = zone.civil(end);
  std::string time = formatDatePattern(tr("HH:mm"), shown);
  if (shown.isSameDay(zone.civil(now))) return withPreposition ? tr("в %@", time) : time;
  return tr("%@ в %@", formatDatePattern(tr("d MMMM"), shown), time);
}

std::string GatewayPause::text(TimePoint now, const TimeZone& zone) const {
  // Manual is tested first, so an end time stored alongside it is not shown.
  if (manual) return tr("до ручного включения");
  if (!until)
    return hasUsableHolder(*this) ? tr("пока подключено «%@»", *holder) : tr("пока шлюз занят");
  return tr("до %@", untilText(*until, now, zone, false));
}

std::string GatewayPause::detailText(TimePoint now, const TimeZone& zone) const {
  if (hasUsableHolder(*this)) {
    if (manual) return tr("Шлюз отдан устройству «%@» до ручного включения.", *holder);
    if (!until)
      return tr("Шлюз держит «%@». Пелорин подключится сам, когда оно отключится.", *holder);
    return tr("Шлюз отдан устройству «%@» до %@. Потом Пелорин подключится сам.", *holder,
              untilText(*until, now, zone, false));
  }
  if (manual) {
    return tr(
        "Шлюз дважды подряд закрыл сессию вскоре после входа: этим логином подключено другое "
        "устройство. "
        "Пелорин не переподключается, чтобы не выбивать его.");
  }
  if (!until)
    return tr("Шлюз занят другим устройством. Пелорин подключится сам, когда оно отключится.");
  // This sentence has no preposition before the time, so the formatter is asked for one; the
  // sentences with "до" pass false.
  return tr("Шлюз занят другим устройством. Пелорин подключится сам %@.",
            untilText(*until, now, zone, true));
}

JSONValue GatewayPause::toJSON(JSONDates dates) const {
  JSONValue object{{"manual", manual}};
  setIfPresent(object, "holder", holder, dates);
  setIfPresent(object, "until", until, dates);
  return object;
}

GatewayPause GatewayPause::fromJSON(const JSONReader& reader) {
  GatewayPause pause;
  pause.holder = reader.optional<std::string>("holder");
  pause.until = reader.optional<TimePoint>("until");
  pause.manual = reader.require<bool>("manual");
  return pause;
}

std::string title(GatewayPauseChoice choice, std::string_view holder) {
  switch (choice) {
    case GatewayPauseChoice::whileConnected:
      return tr("Пока подключён %@", holder);
    case GatewayPauseChoice::tenMinutes:
      return tr("10 минут");
    case GatewayPauseChoice::oneHour:
      return tr("1 час");
    case GatewayPauseChoice::fiveHours:
      return tr("5 часов");
    case GatewayPauseChoice::manual:
      return tr("До ручного включения");
  }
  return {};
}

// None means there is no fixed length, not a length of zero, so callers must keep the two apart.
std::optional<std::int64_t> pauseSeconds(GatewayPauseChoice choice) {
  switch (choice) {
    case GatewayPauseChoice::tenMinutes:
      return 600;
    case GatewayPauseChoice::oneHour:
      return 3600;
    case GatewayPauseChoice::fiveHours:
      return 18000;
    case GatewayPauseChoice::whileConnected:
    case GatewayPauseChoice::manual:
      return std::nullopt;
  }
  return std::nullopt;
}

// The id is put in lower case before hashing because a digest changes with any byte. The prefix
// and its line break are part of the input, so altering them would give every profile a different
// slot.
std::string GatewaySlotID::make(const UUID& profileID) {
  return sha256Hex("pelorin-gateway-slot\n" + asciiLowercased(profileID.text()));
}

}  // namespace pelorin
