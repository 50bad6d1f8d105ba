#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/json_value.h"

namespace pelorin {

// A record written as JSON provides `JSONValue toJSON(JSONDates dates) const`.
template <typename T>
concept JSONEncodable = requires(const T& value, JSONDates dates) {
  { value.toJSON(dates) } -> std::same_as<JSONValue>;
};

template <typename T>
JSONValue encodeJSON(const T& value, JSONDates dates);
template <typename T>
JSONValue encodeJSONContainer(const std::vector<T>& values, JSONDates dates);
template <typename T>
JSONValue encodeJSONContainer(const std::map<std::string, T>& values, JSONDates dates);
template <typename T>
JSONValue encodeJSONContainer(const std::map<UUID, T>& values, JSONDates dates);

// A point in time in the document's date form.
JSONValue encodeJSONTime(TimePoint time, JSONDates dates);

// Any supported value: texts, flags, integers, doubles, times, UUIDs (upper
// case), enumerations (their identifiers), lists, maps keyed by text or UUID,
// and records with `toJSON`. Records write every member they have; optional
// members are left out by the record itself.
template <typename T>
JSONValue encodeJSON(const T& value, JSONDates dates) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, double>) {
    return JSONValue(value);
  } else if constexpr (std::is_integral_v<T>) {
    return JSONValue(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return encodeJSONTime(value, dates);
  } else if constexpr (std::is_same_v<T, UUID>) {
    return JSONValue(value.text());
  } else if constexpr (NamedEnum<T>) {
    return JSONValue(std::string(nameOf(value)));
  } else if constexpr (JSONEncodable<T>) {
    return value.toJSON(dates);
  } else {
    return encodeJSONContainer(value, dates);
  }
}

template <typename T>
JSONValue encodeJSONContainer(const std::vector<T>& values, JSONDates dates) {
  JSONValue result = JSONValue::array();
  for (const T& value : values) result.push_back(encodeJSON(value, dates));
  return result;
}

template <typename T>
JSONValue encodeJSONContainer(const std::map<std::string, T>& values, JSONDates dates) {
  JSONValue result = JSONValue::object();
  for (const auto& [key, value] : values) result[key] = encodeJSON(value, dates);
  return result;
}

template <typename T>
JSONValue encodeJSONContainer(const std::map<UUID, T>& values, JSONDates dates) {
  JSONValue result = JSONValue::object();
  for (const auto& [key, value] : values) result[key.text()] = encodeJSON(value, dates);
  return result;
}

// Sets `key` only when the optional holds a value.
template <typename T>
void setIfPresent(JSONValue& object, const char* key, const std::optional<T>& value,
                  JSONDates dates) {
  if (value) object[key] = encodeJSON(*value, dates);
}

}  // namespace pelorin
