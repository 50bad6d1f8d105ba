#pragma once

#include <nlohmann/json.hpp>

namespace pelorin {

// A parsed or built JSON document. Objects keep their keys sorted (byte
// order), so every writer emits sorted keys.
using JSONValue = nlohmann::json;

// How a document codes points in time: each stored document keeps its own
// epoch, converted at its edge.
enum class JSONDates : unsigned char {
  secondsSince1970,  // state.json, daemon frames, agent replies
  secondsSince2001,  // profiles.json and its sync book
  iso8601,           // sync documents, site replies
};

}  // namespace pelorin
