/*
 * Turns points in time into local stamps and back. Reading has two stages: the text becomes six
 * integers, by a short path for the exact written form or by general splitting, and `mktime` then
 * makes them a time. `StampReader` puts a cache between the two: it converts the start of an hour
 * once and adds minutes and seconds to it, with the full conversion for whatever the cache cannot
 * answer.
 */
#include "core/log/log_time.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/base/civil_time.h"

namespace pelorin::LogTime {

namespace {

bool isSeparator(char c) {
  return c == '-' || c == ' ' || c == ':';
}

// A piece made only of decimal digits that fits a 64-bit integer.
std::optional<std::int64_t> decimalInteger(std::string_view piece) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // `from_chars` fails on an empty piece, so `front` is only reached when there is a character. It
  // takes no leading plus either, and the end check refuses "06T07", where reading stops at the T.
  if (error != std::errc() || end != piece.data() + piece.size() || piece.front() == '-')
    return std::nullopt;
  return value;
}

// The offset is taken off before comparing because `tm_year` counts from 1900: the year itself may
// exceed INT_MAX by 1900.
bool fitsInt(std::int64_t value, std::int64_t offset = 0) {
  return value - offset >= INT_MIN && value - offset <= INT_MAX;
}

}  // namespace

std::string text(TimePoint time) {
  const CivilTime civil = TimeZone::local().civil(time);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", civil.year, civil.month,
                civil.day, civil.hour, civil.minute, civil.second);
  return buffer;
}

namespace {

using StampNumbers = std::array<std::int64_t, 6>;

// The six integers of a stamp in exactly the form `text` writes, or none
// for any other text.
std::optional<StampNumbers> writtenStampNumbers(std::string_view text) {
  constexpr std::string_view kForm = "0000-00-00 00:00:00";
  if (text.size() != kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool fits = kForm[i] == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kForm[i];
    if (!fits) return std::nullopt;
  }
  const auto digits = [&](std::size_t at, std::size_t count) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  return StampNumbers{digits(0, 4),  digits(5, 2),  digits(8, 2),
                      digits(11, 2), digits(14, 2), digits(17, 2)};
}

// The six integers of a stamp, or none.
std::optional<StampNumbers> stampNumbers(std::string_view text) {
  // The written form, as nearly every log line has it, reads without the
  // general splitting (which gives the same numbers for it).
  if (auto written = writtenStampNumbers(text)) return written;
  StampNumbers numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    if (isSeparator(text[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    if (auto number = decimalInteger(text.substr(start, end - start))) {
      // A seventh integer makes the whole text no stamp, rather than being dropped.
      if (count == numbers.size()) return std::nullopt;
      numbers[count++] = *number;
    }
    start = end;
  }
  if (count != numbers.size()) return std::nullopt;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!fitsInt(numbers[i], i == 0 ? 1900 : 0)) return std::nullopt;
  }
  return numbers;
}

std::optional<TimePoint> localTime(const StampNumbers& numbers) {
  std::tm local{};
  local.tm_year = static_cast<int>(numbers[0] - 1900);
  local.tm_mon = static_cast<int>(numbers[1]) - 1;
  local.tm_mday = static_cast<int>(numbers[2]);
  local.tm_hour = static_cast<int>(numbers[3]);
  local.tm_min = static_cast<int>(numbers[4]);
  local.tm_sec = static_cast<int>(numbers[5]);
  // A negative value lets `mktime` find out itself whether summer time holds at that local time.
  local.tm_isdst = -1;
  // -1 is also a valid result, one second before 1970 in UTC, so only errno tells it from a
  // failure, and it must be cleared first.
  errno = 0;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return fromSecondsSince1970(static_cast<double>(seconds));
}

}  // namespace

std::optional<TimePoint> parse(std::string_view text) {
  const std::optional<StampNumbers> numbers = stampNumbers(text);
  if (!numbers) return std::nullopt;
  return localTime(*numbers);
}

std::optional<TimePoint> StampReader::parseAnyStamp(std::string_view text) {
  const std::optional<StampNumbers> numbers = stampNumbers(text);
  if (!numbers) return std::nullopt;
  const std::int64_t minute = (*numbers)[4];
  const std::int64_t second = (*numbers)[5];
  // Minutes and seconds out of their range are left to the full
  // conversion, which normalises them.
  if (minute < 0 || minute > 59 || second < 0 || second > 59) return localTime(*numbers);
  const std::array<std::int64_t, 4> hour{(*numbers)[0], (*numbers)[1], (*numbers)[2],
                                         (*numbers)[3]};
  if (!hourStart_ || hour != hour_) {
    StampNumbers first = *numbers;
    first[4] = first[5] = 0;
    StampNumbers last = *numbers;
    last[4] = last[5] = 59;
    const std::optional<TimePoint> start = localTime(first);
    const std::optional<TimePoint> end = localTime(last);
    // Leaves the cached hour as it was, so its fields keep describing one and the same hour.
    if (!start || !end) return localTime(*numbers);
    hour_ = hour;
    hourStart_ = secondsSince1970(*start);
    // From 00:00 to 59:59 are 3599 seconds unless the offset changes in between; a clock set
    // forward by half an hour can leave 1799.
    hourIsEven_ = secondsSince1970(*end) - *hourStart_ == 3599.0;
    // The inline path in the header compares raw characters, so it may only be used when the hour
    // is even and its text has the exact written form.
    hasWrittenHour_ = hourIsEven_ && writtenStampNumbers(text).has_value();
    if (hasWrittenHour_) std::memcpy(writtenHour_.data(), text.data(), kHourLength);
  }
  if (!hourIsEven_) return localTime(*numbers);
  // For 07:08:09 this is the start of 07:00 plus 8 * 60 + 9 = 489 seconds.
  return fromSecondsSince1970(*hourStart_ + static_cast<double>(minute * 60 + second));
}

std::string epochSecondsText(double seconds) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  if (error != std::errc()) return "0.0";
  std::string result(buffer, end);
  // The shortest form writes a whole number without a point, so "2" becomes "2.0". Exponents,
  // "inf" and "nan" are recognised by their letters and stay as they are.
  if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
  return result;
}

}  // namespace pelorin::LogTime
