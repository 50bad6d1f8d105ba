/*
 * Folds the fields of a record into one hash, so that a record with hashInto can be a key in
 * unordered containers. std::hash starts a Hasher at zero, the record adds its fields to it, and
 * nested records and containers feed the same running state. Equal records must add equal fields
 * in the same order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"

namespace pelorin {

class Hasher;

// A value record that hashes its fields provides `void hashInto(Hasher&) const`;
// std::hash then works for it.
template <typename T>
concept HashableRecord = requires(const T& value, Hasher& hasher) {
  value.hashInto(hasher);
};

// Combines the hashes of a record's fields in order.
class Hasher {
 public:
  template <typename T>
  Hasher& add(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      mix(static_cast<std::size_t>(value));
    } else if constexpr (std::is_same_v<T, TimePoint>) {
      mix(std::hash<double>{}(secondsSince1970(value)));
    } else if constexpr (HashableRecord<T>) {
      value.hashInto(*this);
    } else {
      mix(std::hash<T>{}(value));
    }
    return *this;
  }

  template <typename T>
  Hasher& add(const std::optional<T>& value) {
    // The presence flag keeps (none, 5) and (5, none) from feeding the same values.
    mix(value ? 1 : 0);
    if (value) add(*value);
    return *this;
  }

  template <typename T>
  Hasher& add(const std::vector<T>& values) {
    // The size goes first so that the split between neighbouring lists counts: {1},{2,3} and
    // {1,2},{3} feed different values.
    mix(values.size());
    for (const T& value : values) add(value);
    return *this;
  }

  template <typename K, typename V>
  Hasher& add(const std::map<K, V>& values) {
    mix(values.size());
    for (const auto& [key, value] : values) add(key).add(value);
    return *this;
  }

  std::size_t value() const { return state_; }

 private:
  void mix(std::size_t hash) {
    // The old state is shifted into the new one, so swapping two fields normally changes the
    // result.
    state_ ^= hash + 0x9E3779B97F4A7C15ULL + (state_ << 6) + (state_ >> 2);
  }
  std::size_t state_ = 0;
};

}  // namespace pelorin

template <pelorin::HashableRecord T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const {
    pelorin::Hasher hasher;
    value.hashInto(hasher);
    return hasher.value();
  }
};
