#include "core/config/gateway_pause.h"

#include <cmath>
#include <cstdio>

#include "core/config/config_text.h"
#include "core/crypto/sha256.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr std::array<std::string_view, 12> kRussianMonths{
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
constexpr std::array<std::string_view, 12> kEnglishMonths{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

std::string twoDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

// Fills a date pattern of the kind "HH:mm", "h:mm a", "d MMMM", "MMMM d"
// with the language's month names; other characters are copied.
std::string formatDate(std::string_view pattern, const CivilTime& time) {
  bool english = L10n::language() == AppLanguage::en;
  std::string result;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    switch (c) {
      case 'H':
        result += run >= 2 ? twoDigits(time.hour) : std::to_string(time.hour);
        break;
      case 'h':
        result += run >= 2 ? twoDigits(hour12) : std::to_string(hour12);
        break;
      case 'm':
        result += twoDigits(time.minute);
        break;
      case 'd':
        result += run >= 2 ? twoDigits(time.day) : std::to_string(time.day);
        break;
      case 'M':
        if (run >= 3) {
          result +=
              (english ? kEnglishMonths : kRussianMonths)[static_cast<std::size_t>(time.month - 1)];
        } else {
          result += run == 2 ? twoDigits(time.month) : std::to_string(time.month);
        }
        break;
      case 'a':
        result += time.hour < 12 ? "AM" : "PM";
        break;
      default:
        result.append(run, c);
    }
    i += run;
  }
  return result;
}

bool hasUsableHolder(const GatewayPause& pause) {
  return pause.holder && !pause.holder->empty();
}

}  // namespace

bool GatewayPause::isSameAs(const GatewayPause& other) const {
  if (holder != other.holder || manual != other.manual) return false;
  if (until.has_value() != other.until.has_value()) return false;
  if (!until) return true;
  return std::fabs(secondsSince1970(*until) - secondsSince1970(*other.until)) < 30.0;
}

std::string GatewayPause::untilText(TimePoint end, TimePoint now, const TimeZone& zone,
                                    bool withPreposition) {
  CivilTime shown = zone.civil(end);
  std::string time = formatDate(tr("HH:mm"), shown);
  if (shown.isSameDay(zone.civil(now))) return withPreposition ? tr("в %@", time) : time;
  return tr("%@ в %@", formatDate(tr("d MMMM"), shown), time);
}

std::string GatewayPause::text(TimePoint now, const TimeZone& zone) const {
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

std::string GatewaySlotID::make(const UUID& profileID) {
  return sha256Hex("pelorin-gateway-slot\n" + asciiLowercased(profileID.text()));
}

}  // namespace pelorin
