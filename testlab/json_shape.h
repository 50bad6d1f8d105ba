#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace pelorin::testlab {

// The form of a JSON value without its values: every path it holds, with
// the JSON types found there. An array's elements share the path
// "<array>[]" (the union of what its elements hold); the members of an
// object that maps ids or texts to values (checks, overrides, comments,
// stamps...) share "<object>.{}". Numbers are one type whatever their form.
// Paths read as the value's name followed by keys: "state.rows[].title".
using JSONShape = std::map<std::string, std::set<std::string>>;

JSONShape shapeOf(const JSONValue& value, const std::string& name);

// How a stand-in's value differs in form from the real program's: one line
// per path that the stand-in holds and the real program never sends, per
// path the real program sends and the stand-in lacks, and per path whose
// types differ. Empty when both have the same form.
std::vector<std::string> shapeDifferences(const JSONShape& standIn, const JSONShape& real);

}  // namespace pelorin::testlab
