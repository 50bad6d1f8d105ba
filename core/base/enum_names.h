#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace pelorin {

// The identifiers of an enumeration whose cases run 0, 1, 2... in declaration
// order. Specialise it next to the enumeration:
//
//   template <> struct EnumNames<RecoveryAction> {
//     static constexpr std::array<std::string_view, 3> names{"routesOnly", "soft", "hard"};
//   };
//
// The identifier is the case's text in JSON, in commands and in files.
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names.size();
};

template <NamedEnum E>
inline constexpr std::size_t enumCount = EnumNames<E>::names.size();

template <NamedEnum E>
constexpr std::string_view nameOf(E value) {
  auto index = static_cast<std::size_t>(value);
  return index < enumCount<E> ? EnumNames<E>::names[index] : std::string_view();
}

// The case with exactly this identifier (case-sensitive), or none.
template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  for (std::size_t i = 0; i < enumCount<E>; ++i) {
    if (EnumNames<E>::names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every case in declaration order.
template <NamedEnum E>
constexpr std::array<E, enumCount<E>> allCases() {
  std::array<E, enumCount<E>> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
  return cases;
}

}  // namespace pelorin
