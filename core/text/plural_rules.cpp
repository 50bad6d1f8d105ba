#include "core/text/plural_rules.h"

namespace pelorin {

namespace plural_category {

std::string_view code(PluralCategory category) {
  return nameOf(category);
}

std::optional<PluralCategory> fromCode(std::string_view text) {
  return enumFromName<PluralCategory>(text);
}

}  // namespace plural_category

namespace PluralRules {

PluralCategory category(std::int64_t count, AppLanguage language) {
  // The magnitude in unsigned arithmetic is defined for every value,
  // the smallest one included.
  const std::uint64_t magnitude =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (language == AppLanguage::en)
    return magnitude == 1 ? PluralCategory::one : PluralCategory::other;
  const std::uint64_t lastDigit = magnitude % 10;
  const std::uint64_t lastTwo = magnitude % 100;
  if (lastDigit == 1 && lastTwo != 11) return PluralCategory::one;
  if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14))
    return PluralCategory::few;
  return PluralCategory::many;
}

}  // namespace PluralRules
}  // namespace pelorin
