#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/hasher.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The JSON form of an enumeration with payloads: an object with exactly one
// key, the case name, whose value is always an object holding the payload
// (labelled values under their labels, unlabelled ones under "_0" and "_1",
// an empty object for a case without payload).
namespace CaseCoding {

// The message of a case object with no case key or with more than one.
inline constexpr std::string_view kWrongKeyCount = "Invalid number of keys found, expected one.";

// {caseName: payload}.
JSONValue write(std::string_view caseName, JSONValue payload);

struct ReadCase {
  std::size_t index;   // position of the case in the names given
  JSONReader payload;  // the case's value, checked to be an object
};

// Reads a case object. Keys that name no case are ignored; names match
// exactly, letter case included. Fails with a type mismatch carrying
// kWrongKeyCount unless exactly one key names a case, and when the value is
// not an object or the case's value is not an object.
ReadCase read(const JSONReader& reader, std::span<const std::string_view> caseNames);

// Enumerations held as std::variant: every alternative has `kName`,
// `JSONValue toJSON(JSONDates) const` (its payload object) and
// `static Alt fromJSON(const JSONReader&)` (from its payload object).
template <typename Variant>
struct Names;
template <typename... Cases>
struct Names<std::variant<Cases...>> {
  static constexpr std::array<std::string_view, sizeof...(Cases)> value{Cases::kName...};
};

template <typename Variant>
constexpr std::string_view nameOf(const Variant& value) {
  return Names<Variant>::value[value.index()];
}

template <typename Variant>
JSONValue writeVariant(const Variant& value, JSONDates dates) {
  return write(nameOf(value),
               std::visit([&](const auto& which) { return which.toJSON(dates); }, value));
}

namespace detail {
template <typename... Cases>
std::variant<Cases...> readVariant(const JSONReader& reader, std::variant<Cases...>*) {
  using Variant = std::variant<Cases...>;
  using Maker = Variant (*)(const JSONReader&);
  static constexpr std::array<Maker, sizeof...(Cases)> makers{
      +[](const JSONReader& payload) -> Variant { return Cases::fromJSON(payload); }...};
  ReadCase found = read(reader, Names<Variant>::value);
  return makers[found.index](found.payload);
}
}  // namespace detail

template <typename Variant>
Variant readVariant(const JSONReader& reader) {
  return detail::readVariant(reader, static_cast<Variant*>(nullptr));
}

// The case's position, then its payload's fields.
template <typename Variant>
void hashVariant(Hasher& hasher, const Variant& value) {
  hasher.add(value.index());
  std::visit([&](const auto& which) { which.hashInto(hasher); }, value);
}

}  // namespace CaseCoding

// A case without payload: written as the empty object, read from any object,
// all values equal.
template <typename Self>
struct EmptyCase {
  JSONValue toJSON(JSONDates) const { return JSONValue::object(); }
  static Self fromJSON(const JSONReader&) { return Self{}; }
  void hashInto(Hasher&) const {}
  friend bool operator==(const Self&, const Self&) { return true; }
};

}  // namespace pelorin
