#include "core/log/watchdog_record.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/log/log_time.h"

namespace pelorin {

namespace {

constexpr std::string_view kPassed = "OK";
constexpr std::string_view kFailed = "СБОЙ";
constexpr std::string_view kNoProfile = "-";

// A field with every tab, line feed and carriage return turned into a space.
std::string field(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return result;
}

constexpr std::size_t kFieldCount = 7;

// The positions of the first `count` tabs of the line, or of all when it
// has fewer; how many there are. Sixteen bytes at a time where the
// processor compares that many at once.
std::size_t tabPositions(std::string_view line, std::size_t* positions, std::size_t count) {
  std::size_t found = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; at + 16 <= line.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    auto tabs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, tab)));
    while (tabs != 0) {
      positions[found++] = at + static_cast<std::size_t>(std::countr_zero(tabs));
      if (found == count) return found;
      tabs &= tabs - 1;
    }
  }
#endif
  for (; at < line.size(); ++at) {
    if (line[at] != '\t') continue;
    positions[found++] = at;
    if (found == count) return found;
  }
  return found;
}

// The first seven tab-separated fields; none when the line has fewer.
std::optional<std::array<std::string_view, kFieldCount>> firstFields(std::string_view line) {
  std::array<std::size_t, kFieldCount> tabs;
  const std::size_t found = tabPositions(line, tabs.data(), kFieldCount);
  if (found < kFieldCount - 1) return std::nullopt;
  if (found == kFieldCount - 1)
    tabs[kFieldCount - 1] = line.size();  // the last field ends the line
  std::array<std::string_view, kFieldCount> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    fields[i] = line.substr(start, tabs[i] - start);
    start = tabs[i] + 1;
  }
  return fields;
}

std::string profileText(const std::optional<UUID>& id) {
  return id ? id->text() : std::string(kNoProfile);
}

}  // namespace

std::string WatchdogRecord::line() const {
  const std::string fields[] = {
      LogTime::text(time),
      std::string(ok ? kPassed : kFailed),
      profileText(profileID),
      profileName,
      check,
      result,
      action,
  };
  std::string line;
  for (const std::string& text : fields) {
    if (!line.empty()) line += '\t';
    line += field(text);
  }
  return line;
}

std::optional<WatchdogRecord> WatchdogRecord::parse(std::string_view line) {
  return Reader().parse(line);
}

std::optional<WatchdogRecord> WatchdogRecord::Reader::parse(std::string_view line) {
  const std::optional<WatchdogRecordView> view = read(line);
  if (!view) return std::nullopt;
  return view->record();
}

std::optional<WatchdogRecordView> WatchdogRecord::Reader::read(std::string_view line) {
  const auto found = firstFields(line);
  if (!found) return std::nullopt;
  const std::array<std::string_view, kFieldCount>& fields = *found;
  const std::optional<TimePoint> time = stamps_.parse(fields[0]);
  if (!time) return std::nullopt;
  return WatchdogRecordView{
      *time,    fields[1] == kPassed, profileID(fields[2]), fields[3], fields[4], fields[5],
      fields[6]};
}

WatchdogRecord WatchdogRecordView::record() const {
  return {time,
          ok,
          profileID,
          std::string(profileName),
          std::string(check),
          std::string(result),
          std::string(action)};
}

const std::optional<UUID>& WatchdogRecord::Reader::profileID(std::string_view text) {
  for (const KnownID& known : knownIDs_) {
    if (!known.text.empty() && known.text == text) return known.id;
  }
  KnownID& slot = knownIDs_[nextKnown_];
  nextKnown_ = (nextKnown_ + 1) % knownIDs_.size();
  slot.text = text;
  slot.id = UUID::parse(text);
  return slot.id;
}

std::string WatchdogRecord::id() const {
  return LogTime::epochSecondsText(secondsSince1970(time)) + "|" + profileText(profileID) + "|" +
         check + "|" + result;
}

}  // namespace pelorin

std::size_t std::hash<pelorin::WatchdogRecord>::operator()(
    const pelorin::WatchdogRecord& record) const noexcept {
  std::size_t seed = std::hash<double>()(pelorin::secondsSince1970(record.time));
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<bool>()(record.ok));
  mix(record.profileID ? std::hash<pelorin::UUID>()(*record.profileID) : 0);
  for (const std::string* text :
       {&record.profileName, &record.check, &record.result, &record.action}) {
    mix(std::hash<std::string>()(*text));
  }
  return seed;
}
