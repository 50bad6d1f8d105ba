/*
 * Reads values out of a parsed document through small readers, each pointing at one value in it,
 * so the document must outlive them all. Lookups such as member() and required() make further
 * readers through child(), which links each to its parent's shared Place. The single-value methods
 * check the JSON type first and the value second, and on failure path() follows those links to
 * name the spot.
 */
#include "core/json/json_reader.h"

#include <cmath>
#include <limits>

#include "core/base/iso8601.h"
#include "core/text/l10n.h"

namespace pelorin {

// Gathers segments from this reader up to the root, then reverses them: port, 1, profiles becomes
// profiles, 1, port. The root's Place ends the walk and adds no segment, so the root's path is
// empty.
CodingPath JSONReader::path() const {
  std::vector<CodingPath::Segment> segments;
  auto addSegment = [&](std::string_view key, std::size_t index, bool isIndex) {
    segments.push_back(
        CodingPath::Segment{isIndex ? std::string() : std::string(key), index, isIndex});
  };
  if (parent_) {
    addSegment(key_, index_, isIndex_);
    for (const Place* place = parent_.get(); place != nullptr && !place->isRoot;
         place = place->parent.get()) {
      addSegment(place->key, place->index, place->isIndex);
    }
  }
  return CodingPath(std::vector<CodingPath::Segment>(segments.rbegin(), segments.rend()));
}

// Made at the first child and cached, so siblings share one Place. Children own it jointly and may
// outlive the reader that made them. The cache is written in a const method without a lock, so one
// reader must not hand out children on two threads at once.
const std::shared_ptr<const JSONReader::Place>& JSONReader::place() const {
  if (!place_) {
    auto place = std::make_shared<Place>();
    if (parent_) {
      place->parent = parent_;
      place->key = key_;
      place->index = index_;
      place->isIndex = isIndex_;
      place->isRoot = false;
    }
    place_ = std::move(place);
  }
  return place_;
}

JSONReader JSONReader::child(const JSONValue& value, std::string_view key, std::size_t index,
                             bool isIndex) const {
  JSONReader result(value, dates_);
  result.parent_ = place();
  result.key_ = key;
  result.index_ = index;
  result.isIndex_ = isIndex;
  return result;
}

const char* JSONReader::typeName(const JSONValue& value) {
  switch (value.type()) {
    case JSONValue::value_t::null:
      return "null";
    case JSONValue::value_t::object:
      return "object";
    case JSONValue::value_t::array:
      return "array";
    case JSONValue::value_t::string:
      return "string";
    case JSONValue::value_t::boolean:
      return "boolean";
    case JSONValue::value_t::number_integer:
    case JSONValue::value_t::number_unsigned:
    case JSONValue::value_t::number_float:
      return "number";
    default:
      return "other";
  }
}

void JSONReader::failTypeMismatch(std::string_view expected) const {
  // Callers have already found that the type does not fit; null is singled out here so that it
  // counts as a missing value, not a mismatch.
  if (value_->is_null()) {
    throw JSONDecodeError(JSONDecodeError::Kind::valueNotFound, path(), {},
                          "expected " + std::string(expected));
  }
  throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, path(), {},
                        "expected " + std::string(expected) + ", found " + typeName(*value_));
}

void JSONReader::failCorrupted(std::string description) const {
  throw JSONDecodeError(JSONDecodeError::Kind::dataCorrupted, path(), {}, std::move(description));
}

void JSONReader::failUnknownValue(const std::string& text) const {
  failCorrupted(tr("неизвестное значение «%@»", text));
}

std::string JSONReader::string() const {
  if (!value_->is_string()) failTypeMismatch("string");
  return value_->get_ref<const std::string&>();
}

bool JSONReader::boolean() const {
  if (!value_->is_boolean()) failTypeMismatch("boolean");
  return value_->get<bool>();
}

std::int64_t JSONReader::integer() const {
  switch (value_->type()) {
    case JSONValue::value_t::number_integer:
      return value_->get<std::int64_t>();
    case JSONValue::value_t::number_unsigned: {
      auto value = value_->get<std::uint64_t>();
      // Compared while still unsigned: 9223372036854775807 passes and 9223372036854775808 fails,
      // where a cast first would turn it negative.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        failCorrupted(tr("%@ — не 64-битное целое число", std::to_string(value)));
      }
      return static_cast<std::int64_t>(value);
    }
    case JSONValue::value_t::number_float: {
      double value = value_->get<double>();
      // 2^63 is the first double past the range.
      if (std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
          value < 9223372036854775808.0) {
        return static_cast<std::int64_t>(value);
      }
      // dump() keeps the short form, 1.5, where std::to_string would give 1.500000.
      failCorrupted(tr("%@ — не 64-битное целое число", value_->dump()));
    }
    default:
      failTypeMismatch("integer");
  }
}

double JSONReader::number() const {
  if (!value_->is_number()) failTypeMismatch("number");
  double value = value_->get<double>();
  if (!std::isfinite(value)) failCorrupted(tr("число вне допустимого диапазона"));
  return value;
}

TimePoint JSONReader::time() const {
  // The two numeric forms go through number(), so text in their place is a type mismatch; the
  // remaining form needs a string.
  if (dates_ == JSONDates::secondsSince1970) return fromSecondsSince1970(number());
  if (dates_ == JSONDates::secondsSince2001) return fromSecondsSince2001(number());
  std::string text = string();
  if (auto time = parseISO8601(text)) return *time;
  failCorrupted(tr("дата «%@» не в формате ISO 8601", text));
}

UUID JSONReader::uuid() const {
  std::string text = string();
  if (auto id = UUID::parse(text)) return *id;
  failCorrupted(tr("«%@» — не UUID", text));
}

void JSONReader::expectObject() const {
  if (!value_->is_object()) failTypeMismatch("object");
}

void JSONReader::expectArray() const {
  if (!value_->is_array()) failTypeMismatch("array");
}

std::optional<JSONReader> JSONReader::member(std::string_view key) const {
  expectObject();
  auto it = value_->find(key);
  // Absent and null are treated alike, which lets get() fall back and optional() return nothing in
  // both cases.
  if (it == value_->end() || it->is_null()) return std::nullopt;
  // The child keeps only a view of its key, so it gets the document's own key rather than the
  // caller's argument, which may be gone when a path is built.
  return child(*it, it.key(), 0, false);
}

JSONReader JSONReader::required(std::string_view key) const {
  expectObject();
  auto it = value_->find(key);
  if (it == value_->end()) {
    throw JSONDecodeError(JSONDecodeError::Kind::keyNotFound, path(), std::string(key), {});
  }
  JSONReader result = child(*it, it.key(), 0, false);
  // Null is reported at the member's own path, an absent key at the object's: at the root,
  // {"port":null} gives path "port", while {} gives an empty path and the key "port".
  if (it->is_null())
    throw JSONDecodeError(JSONDecodeError::Kind::valueNotFound, result.path(), {}, "null");
  return result;
}

}  // namespace pelorin
