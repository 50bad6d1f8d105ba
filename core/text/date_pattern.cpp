/*
 * Expands a date pattern in a single pass. The pattern is cut into runs of one repeated character;
 * the character picks the field and the length of the run picks its form. The current language
 * affects month names alone, so the order of day and month is up to the pattern the caller passes.
 */
#include "core/text/date_pattern.h"

#include <array>
#include <cstdio>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Indexed by month minus one, like the English list below, so the order must stay that of the
// calendar.
constexpr std::array<std::string_view, 12> kRussianMonthsGenitive{
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
constexpr std::array<std::string_view, 12> kEnglishMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Pads to two digits but never shortens; the buffer has room for any 32-bit int.
std::string twoDigitNumber(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

}  // namespace

std::string formatDatePattern(std::string_view pattern, const CivilTime& time) {
  const bool english = L10n::language() == AppLanguage::en;
  std::string result;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    // Hours 0 and 12 both show as 12; 13 shows as 1.
    int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    switch (c) {
      case 'H':
        result += run >= 2 ? twoDigitNumber(time.hour) : std::to_string(time.hour);
        break;
      case 'h':
        result += run >= 2 ? twoDigitNumber(hour12) : std::to_string(hour12);
        break;
      case 'm':
        // Minutes are padded even for a single "m": 9:05, not 9:5.
        result += twoDigitNumber(time.minute);
        break;
      case 'd':
        result += run >= 2 ? twoDigitNumber(time.day) : std::to_string(time.day);
        break;
      case 'y':
        // "yy" gives 26 for 2026; a run of any other length gives the full year.
        result += run == 2 ? twoDigitNumber(time.year % 100) : std::to_string(time.year);
        break;
      case 'M':
        // Needs a month from 1 to 12, as it becomes an index without a check.
        if (run >= 3) {
          result += (english ? kEnglishMonthNames
                             : kRussianMonthsGenitive)[static_cast<std::size_t>(time.month - 1)];
        } else {
          result += run == 2 ? twoDigitNumber(time.month) : std::to_string(time.month);
        }
        break;
      case 'a':
        result += time.hour < 12 ? "AM" : "PM";
        break;
      default:
        // There is no quoting: a letter that names a field is replaced wherever it stands. Other
        // bytes are copied as they are, so UTF-8 text passes through whole.
        result.append(run, c);
    }
    i += run;
  }
  return result;
}

}  // namespace pelorin
