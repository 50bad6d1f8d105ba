#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelorin {

// Where in a document a value lies: object keys and list positions from the
// root down. Its text joins keys with "." and shows positions counted from 1
// in brackets, so the port of the second profile is "profiles[2].port".
class CodingPath {
 public:
  struct Segment {
    std::string key;        // empty for a list position
    std::size_t index = 0;  // position in a list, from 0
    bool isIndex = false;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  CodingPath() = default;
  explicit CodingPath(std::vector<Segment> segments) : segments_(std::move(segments)) {}

  CodingPath appendingKey(std::string key) const;
  CodingPath appendingIndex(std::size_t index) const;

  bool empty() const { return segments_.empty(); }
  const std::vector<Segment>& segments() const { return segments_; }
  std::string text() const;

  friend bool operator==(const CodingPath&, const CodingPath&) = default;

 private:
  std::vector<Segment> segments_;
};

}  // namespace pelorin
