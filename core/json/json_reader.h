#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/coding_path.h"
#include "core/json/json_errors.h"
#include "core/json/json_value.h"

namespace pelorin {

class JSONReader;

// A record read from JSON provides `static T fromJSON(const JSONReader&)`.
template <typename T>
concept JSONDecodable = requires(const JSONReader& reader) {
  { T::fromJSON(reader) } -> std::same_as<T>;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// One value of a parsed document, with its place in the document and the
// document's date form. Every failure throws JSONDecodeError naming the
// place, so a record fails as a whole with the path of what was wrong.
//
// The conventions of stored records are built in: `get` reads a key that may
// be absent or null (then the fallback counts), `require` one that must be
// there, and a present value of the wrong type always fails.
class JSONReader {
 public:
  JSONReader(const JSONValue& root, JSONDates dates) : value_(&root), dates_(dates) {}

  const JSONValue& value() const { return *value_; }
  JSONDates dates() const { return dates_; }
  CodingPath path() const;
  bool isNull() const { return value_->is_null(); }

  // Single values.
  std::string string() const;
  bool boolean() const;
  std::int64_t integer() const;  // an integral number that fits 64 bits
  double number() const;         // any finite number
  TimePoint time() const;        // in the document's date form
  UUID uuid() const;             // 8-4-4-4-12 text in either case

  // A case of an enumeration by its identifier; any other text fails.
  template <NamedEnum E>
  E enumeration() const {
    std::string text = string();
    if (auto value = enumFromName<E>(text)) return *value;
    failUnknownValue(text);
  }

  // Any supported type: the single values above, enumerations, lists of
  // them, and records with `fromJSON`.
  template <typename T>
  T decode() const;

  // Objects. Each fails when this value is not an object.
  void expectObject() const;
  // The member under `key` when it is present and not null.
  std::optional<JSONReader> member(std::string_view key) const;
  // The member that must be there: absent fails with keyNotFound, null with valueNotFound.
  JSONReader required(std::string_view key) const;

  template <typename T>
  T get(std::string_view key, T fallback) const {
    auto found = member(key);
    return found ? found->template decode<T>() : std::move(fallback);
  }
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    auto found = member(key);
    if (!found) return std::nullopt;
    return found->template decode<T>();
  }
  template <typename T>
  T require(std::string_view key) const {
    return required(key).template decode<T>();
  }

  // Calls each(key, member) for every member, in key order (null members included).
  template <typename F>
  void forEachMember(F&& each) const {
    expectObject();
    for (auto it = value_->begin(); it != value_->end(); ++it) {
      const std::string& key = it.key();
      each(std::string_view(key), child(*it, key, 0, false));
    }
  }

  // An object keyed by UUID text; members whose name is no UUID are dropped.
  // When two names give one id (upper and lower case), the first in key order
  // (the upper-case one) is kept.
  template <typename T>
  std::map<UUID, T> mapByUUID() const {
    std::map<UUID, T> result;
    forEachMember([&](std::string_view key, const JSONReader& member) {
      auto id = UUID::parse(key);
      if (!id || result.contains(*id)) return;
      result.emplace(*id, member.template decode<T>());
    });
    return result;
  }

  template <typename T>
  std::map<std::string, T> mapByText() const {
    std::map<std::string, T> result;
    forEachMember([&](std::string_view key, const JSONReader& member) {
      result.emplace(std::string(key), member.template decode<T>());
    });
    return result;
  }

  // Arrays. Each fails when this value is not an array.
  template <typename F>
  void forEachElement(F&& each) const {
    expectArray();
    std::size_t index = 0;
    for (const JSONValue& element : *value_) each(child(element, {}, index++, true));
  }

  template <typename T>
  std::vector<T> list() const {
    expectArray();
    std::vector<T> result;
    result.reserve(value_->size());
    forEachElement(
        [&](const JSONReader& element) { result.push_back(element.template decode<T>()); });
    return result;
  }

  [[noreturn]] void failTypeMismatch(std::string_view expected) const;
  // `description` reaches the user (see describeDecodingError): give it in
  // the current language, from the text table.
  [[noreturn]] void failCorrupted(std::string description) const;

 private:
  // The place of a reader: its parent's place and its own key or position.
  // Shared between readers; made only when a reader hands out children.
  struct Place {
    std::shared_ptr<const Place> parent;
    std::string_view key;  // points into the document's own key
    std::size_t index = 0;
    bool isIndex = false;
    bool isRoot = true;
  };

  JSONReader child(const JSONValue& value, std::string_view key, std::size_t index,
                   bool isIndex) const;
  const std::shared_ptr<const Place>& place() const;
  void expectArray() const;
  [[noreturn]] void failUnknownValue(const std::string& text) const;
  static const char* typeName(const JSONValue& value);

  const JSONValue* value_;
  JSONDates dates_;
  std::shared_ptr<const Place> parent_;  // the parent's place; none at the root
  std::string_view key_;
  std::size_t index_ = 0;
  bool isIndex_ = false;
  mutable std::shared_ptr<const Place> place_;
};

template <typename T>
T JSONReader::decode() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return boolean();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return integer();
  } else if constexpr (std::is_same_v<T, double>) {
    return number();
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return time();
  } else if constexpr (std::is_same_v<T, UUID>) {
    return uuid();
  } else if constexpr (NamedEnum<T>) {
    return enumeration<T>();
  } else if constexpr (IsVector<T>::value) {
    return list<typename T::value_type>();
  } else {
    static_assert(JSONDecodable<T>, "no JSON decoding for this type");
    return T::fromJSON(*this);
  }
}

}  // namespace pelorin
