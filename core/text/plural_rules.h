#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/text/app_language.h"

namespace pelorin {

enum class PluralCategory { one, few, many, other };

template <>
struct EnumNames<PluralCategory> {
  static constexpr std::array<std::string_view, 4> names{"one", "few", "many", "other"};
};

namespace plural_category {
std::string_view code(PluralCategory category);
// Only the exact codes "one", "few", "many", "other" make a category.
std::optional<PluralCategory> fromCode(std::string_view code);
}  // namespace plural_category

namespace PluralRules {
// The plural category of `count` in `language`, by its absolute value. The
// smallest 64-bit value counts as its magnitude 2^63 (which ends in ...808):
// Russian `many`, English `other`.
PluralCategory category(std::int64_t count, AppLanguage language);
}  // namespace PluralRules

}  // namespace pelorin
