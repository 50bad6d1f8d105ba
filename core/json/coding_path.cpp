/*
 * Extends a path by copying it and adding one segment, so the original stays as it was, and
 * renders paths as text.
 */
#include "core/json/coding_path.h"

namespace pelorin {

CodingPath CodingPath::appendingKey(std::string key) const {
  CodingPath result = *this;
  result.segments_.push_back(Segment{std::move(key), 0, false});
  return result;
}

CodingPath CodingPath::appendingIndex(std::size_t index) const {
  CodingPath result = *this;
  result.segments_.push_back(Segment{{}, index, true});
  return result;
}

std::string CodingPath::text() const {
  std::string result;
  for (const Segment& segment : segments_) {
    if (segment.isIndex) {
      result += '[' + std::to_string(segment.index + 1) + ']';
    } else {
      // Nothing precedes the first key; after that, segments a, 0, b give "a[1].b".
      if (!result.empty()) result += '.';
      result += segment.key;
    }
  }
  return result;
}

}  // namespace pelorin
