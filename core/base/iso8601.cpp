/*
 * Writes points in time as UTC text and reads such text back. The reader moves one position
 * through the text from left to right; each helper checks a piece and advances past it, and the
 * first mismatch ends the parse with no value. Field ranges are checked once the date and time are
 * read, and the offset is subtracted last to reach UTC.
 */
#include "core/base/iso8601.h"

#include <cmath>
#include <cstdio>

#include "core/base/civil_time.h"

namespace pelorin {

namespace {

// Reads exactly `count` decimal digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t& position, std::size_t count) {
  // On any failure the position stays where it was.
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[position + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  position += count;
  return value;
}

// Moves on only when the character matches, so a caller can try another one at the same place, as
// with 'T' and then 't'.
bool expect(std::string_view text, std::size_t& position, char wanted) {
  if (position >= text.size() || text[position] != wanted) return false;
  ++position;
  return true;
}

// The month must be 1 to 12, as it indexes the table. Of the century years only those divisible by
// 400 are leap: 2000 has a 29 February, 1900 has not.
int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::string iso8601Text(TimePoint time) {
  // Rounds down, not towards zero: half a second before 1970 gives -1, written as
  // 1969-12-31T23:59:59Z. The range test below is negated so that NaN fails it too and is written
  // as the epoch.
  double seconds = std::floor(secondsSince1970(time));
  // Years 0000...9999; 0001-01-01T00:00:00Z, the earliest date sync writes, included.
  if (!(seconds >= -62167219200.0 && seconds < 253402300800.0)) seconds = 0;
  CivilTime civil = civilFromUnixSeconds(static_cast<std::int64_t>(seconds));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", civil.year, civil.month,
                civil.day, civil.hour, civil.minute, civil.second);
  return buffer;
}

std::optional<TimePoint> parseISO8601(std::string_view text) {
  std::size_t at = 0;
  CivilTime civil;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !(expect(text, at, 'T') || expect(text, at, 't'))) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // The month is tested before daysInMonth runs. Second 60 is let through for leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    double scale = 0.1;
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point needs at least one digit after it.
    if (at == start) return std::nullopt;
  }
  int offset = 0;
  // Nothing is left to do here: expect has moved past the letter and the offset stays 0.
  if (expect(text, at, 'Z') || expect(text, at, 'z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offsetHours = digits(text, at, 2);
    if (!offsetHours || !expect(text, at, ':')) return std::nullopt;
    auto offsetMinutes = digits(text, at, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    // "+03:00" gives 10800, which is subtracted below, so 12:05 at that offset is 09:05 UTC.
    offset = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  civil = CivilTime{*year, *month, *day, *hour, *minute, *second};
  double seconds = static_cast<double>(unixSecondsFromCivil(civil) - offset) + fraction;
  return fromSecondsSince1970(seconds);
}

std::optional<TimePoint> parseInternetDateTime(std::string_view text) {
  if (text.find('.') != std::string_view::npos) return std::nullopt;
  return parseISO8601(text);
}

}  // namespace pelorin
