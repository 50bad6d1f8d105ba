#include "testlab/json_shape.h"

#include <string_view>

namespace pelorin::testlab {

namespace {

// Objects whose keys are data (ids, check names, entries), not names of
// fields: their members share one path.
bool isMapByKey(std::string_view key) {
  for (std::string_view map : {"checks", "checkOverrides", "comments", "stamps", "conflicts",
                               "checkLog", "internals", "exits"}) {
    if (key == map) return true;
  }
  return false;
}

std::string_view lastKey(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  return dot == std::string::npos ? std::string_view(path) : std::string_view(path).substr(dot + 1);
}

std::string typeName(const JSONValue& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

void collect(const JSONValue& value, const std::string& path, JSONShape& shape) {
  shape[path].insert(typeName(value));
  if (value.is_array()) {
    for (const JSONValue& element : value) collect(element, path + "[]", shape);
  } else if (value.is_object()) {
    const bool map = isMapByKey(lastKey(path));
    for (auto member = value.begin(); member != value.end(); ++member)
      collect(member.value(), path + "." + (map ? std::string("{}") : member.key()), shape);
  }
}

std::string typesText(const std::set<std::string>& types) {
  std::string text;
  for (const std::string& type : types) text += (text.empty() ? "" : "|") + type;
  return text;
}

}  // namespace

JSONShape shapeOf(const JSONValue& value, const std::string& name) {
  JSONShape shape;
  collect(value, name, shape);
  return shape;
}

namespace {

// Whether the path lies inside a list that one side holds empty: how many
// elements a list has is a value, so what its elements hold is compared
// only where both sides have some.
bool insideAnEmptyList(const std::string& path, const JSONShape& a, const JSONShape& b) {
  for (std::size_t at = path.find("[]"); at != std::string::npos; at = path.find("[]", at + 2)) {
    const std::string elements = path.substr(0, at + 2);
    if (!a.contains(elements) || !b.contains(elements)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> shapeDifferences(const JSONShape& standIn, const JSONShape& real) {
  std::vector<std::string> lines;
  for (const auto& [path, types] : standIn) {
    if (insideAnEmptyList(path, standIn, real)) continue;
    auto found = real.find(path);
    if (found == real.end()) {
      lines.push_back(path + ": a key the real program never sends");
    } else if (found->second != types) {
      lines.push_back(path + ": " + typesText(types) + " here, " + typesText(found->second) +
                      " from the real program");
    }
  }
  for (const auto& [path, types] : real) {
    if (insideAnEmptyList(path, standIn, real)) continue;
    if (!standIn.contains(path))
      lines.push_back(path + ": missing (the real program sends " + typesText(types) + ")");
  }
  return lines;
}

}  // namespace pelorin::testlab
