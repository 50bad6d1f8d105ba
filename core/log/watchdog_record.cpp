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

#if defined(__SSE2__)
// One bit for each tab among the sixteen bytes at `at`.
unsigned tabMarks(const char* at) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))));
}
#endif

// Adds the positions of the tabs marked in `marks` (bit i: the byte at
// `base + i`) to `positions` until `count` are there; how many are.
std::size_t addTabs(unsigned marks, std::size_t base, std::size_t* positions, std::size_t found,
                    std::size_t count) {
  for (; marks != 0 && found != count; marks &= marks - 1)
    positions[found++] = base + static_cast<std::size_t>(std::countr_zero(marks));
  return found;
}

// The positions of the first `count` tabs of the line, or of all when it
// has fewer; how many there are. Sixteen bytes at a time where the
// processor compares that many at once.
std::size_t tabPositions(std::string_view line, std::size_t* positions, std::size_t count) {
  std::size_t found = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  for (; at + 16 <= line.size(); at += 16) {
    found = addTabs(tabMarks(line.data() + at), at, positions, found, count);
    if (found == count) return found;
  }
  // Fewer than sixteen bytes left of a line at least sixteen long: its last
  // sixteen bytes are compared at once, the marks of the bytes before `at`
  // (looked at already) shifted out, instead of a byte at a time.
  if (at != line.size() && line.size() >= 16) {
    const std::size_t checked = 16 - (line.size() - at);
    return addTabs(tabMarks(line.data() + line.size() - 16) >> checked, at, positions, found,
                   count);
  }
#endif
  for (; at < line.size() && found != count; ++at) {
    if (line[at] == '\t') positions[found++] = at;
  }
  return found;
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
  WatchdogRecordView view;
  if (!read(line, view)) return std::nullopt;
  return view.record();
}

bool WatchdogRecord::Reader::read(std::string_view line, WatchdogRecordView& record) {
  // Where each field ends: at a tab, the last one also at the line's end.
  std::array<std::size_t, kFieldCount> ends;
  const std::size_t found = tabPositions(line, ends.data(), kFieldCount);
  if (found < kFieldCount - 1) return false;
  if (found == kFieldCount - 1) ends[kFieldCount - 1] = line.size();
  // The tabs lie inside the line in order, so every field does too.
  const auto field = [&](std::size_t index) {
    const std::size_t start = index == 0 ? 0 : ends[index - 1] + 1;
    return std::string_view(line.data() + start, ends[index] - start);
  };
  TimePoint time;
  if (!stamps_.read(field(0), time)) return false;
  record.time = time;
  record.ok = field(1) == kPassed;
  record.profileID = profileID(field(2));
  record.profileName = field(3);
  record.check = field(4);
  record.result = field(5);
  record.action = field(6);
  return true;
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
