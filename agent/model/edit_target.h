#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// Which kind of form an edit session holds.
enum class EditKind : unsigned char { profile, exit, directList };

template <>
struct EnumNames<EditKind> {
  static constexpr std::array<std::string_view, 3> names{"profile", "exit", "directList"};
};

// What a form edits: a profile or exit by id, or the one direct list
// (without id). The key of the model's open forms.
struct EditTarget {
  EditKind kind = EditKind::profile;
  std::optional<UUID> id;

  JSONValue toJSON(JSONDates dates) const;
  static EditTarget fromJSON(const JSONReader& reader);
  friend auto operator<=>(const EditTarget&, const EditTarget&) = default;
  friend bool operator==(const EditTarget&, const EditTarget&) = default;
};

}  // namespace pelorin
