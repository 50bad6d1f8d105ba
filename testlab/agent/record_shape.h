#pragma once

// Checks the JSON shape of an argument or reply record against a table of
// its keys: what reads, what does not, and what writing puts out. Test code
// only.

#include <string>
#include <vector>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"

namespace pelorin::testlab {

struct RecordKey {
  enum class Rule {
    required,  // absent or null: unreadable; always written
    optional,  // absent or null: no value; written only with a value
    defaulted  // absent or null: the default; always written
  };
  std::string key;
  Rule rule = Rule::required;
  JSONValue wrongType;  // a value of another JSON type, never readable
};

// Everything that breaks the table for record T, one text per fault; empty
// when the record keeps to it. `sample` must hold every key with a good value.
template <typename T>
std::vector<std::string> recordShapeFaults(const JSONValue& sample,
                                           const std::vector<RecordKey>& keys, JSONDates dates) {
  std::vector<std::string> faults;
  auto attempt = [&](const JSONValue& object) -> std::optional<JSONValue> {
    try {
      return JSONReader(object, dates).decode<T>().toJSON(dates);
    } catch (const JSONDecodeError&) {
      return std::nullopt;
    }
  };
  const std::optional<JSONValue> full = attempt(sample);
  if (!full) return {"the sample does not read: " + sample.dump()};
  for (const RecordKey& each : keys) {
    if (!full->contains(each.key)) faults.push_back(each.key + ": not written from the sample");
    for (bool asNull : {false, true}) {
      JSONValue changed = sample;
      if (asNull) {
        changed[each.key] = nullptr;
      } else {
        changed.erase(each.key);
      }
      const std::string how = asNull ? " null" : " absent";
      const std::optional<JSONValue> written = attempt(changed);
      if (each.rule == RecordKey::Rule::required) {
        if (written) faults.push_back(each.key + how + ": read although required");
        continue;
      }
      if (!written) {
        faults.push_back(each.key + how + ": not read although optional");
      } else if (each.rule == RecordKey::Rule::optional && written->contains(each.key)) {
        faults.push_back(each.key + how + ": written without a value");
      } else if (each.rule == RecordKey::Rule::defaulted && !written->contains(each.key)) {
        faults.push_back(each.key + how + ": its default not written");
      }
    }
    JSONValue wrong = sample;
    wrong[each.key] = each.wrongType;
    if (attempt(wrong)) faults.push_back(each.key + " as " + each.wrongType.dump() + ": read");
  }
  JSONValue extra = sample;
  extra["unknownKey"] = 1;
  if (!attempt(extra)) faults.push_back("an unknown key is not ignored");
  return faults;
}

}  // namespace pelorin::testlab
