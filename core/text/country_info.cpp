/*
 * Gives countries a name from a fixed table and a flag computed from the letters. Every code from
 * a caller first goes through normalisedCode, so name and flag agree on blanks and case. Names are
 * stored in Russian and resolved through L10n at the time of the call, and nothing is cached, so a
 * change of language shows at the next call.
 */
#include "core/text/country_info.h"

#include <algorithm>
#include <array>

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"

namespace pelorin::CountryInfo {

namespace {

// The Russian name is both the text shown in Russian and the key under which its English twin is
// looked up, so changing its spelling here means changing the key in the text table too.
struct Country {
  std::string_view code;
  std::string_view russianName;
};

// The size is part of the type: more entries do not compile, while fewer would leave entries with
// an empty code, which name("") would then find.
constexpr std::array<Country, 50> kCountries{{
    {"AE", "ОАЭ"},         {"AM", "Армения"},        {"AT", "Австрия"},    {"AU", "Австралия"},
    {"BE", "Бельгия"},     {"BG", "Болгария"},       {"BR", "Бразилия"},   {"CA", "Канада"},
    {"CH", "Швейцария"},   {"CY", "Кипр"},           {"CZ", "Чехия"},      {"DE", "Германия"},
    {"DK", "Дания"},       {"EE", "Эстония"},        {"ES", "Испания"},    {"FI", "Финляндия"},
    {"FR", "Франция"},     {"GB", "Великобритания"}, {"GE", "Грузия"},     {"GR", "Греция"},
    {"HK", "Гонконг"},     {"HU", "Венгрия"},        {"IE", "Ирландия"},   {"IL", "Израиль"},
    {"IN", "Индия"},       {"IS", "Исландия"},       {"IT", "Италия"},     {"JP", "Япония"},
    {"KR", "Южная Корея"}, {"KZ", "Казахстан"},      {"LT", "Литва"},      {"LU", "Люксембург"},
    {"LV", "Латвия"},      {"MD", "Молдова"},        {"MX", "Мексика"},    {"NL", "Нидерланды"},
    {"NO", "Норвегия"},    {"PL", "Польша"},         {"PT", "Португалия"}, {"RO", "Румыния"},
    {"RS", "Сербия"},      {"RU", "Россия"},         {"SE", "Швеция"},     {"SG", "Сингапур"},
    {"SK", "Словакия"},    {"TR", "Турция"},         {"TW", "Тайвань"},    {"UA", "Украина"},
    {"US", "США"},         {"UZ", "Узбекистан"},
}};

// Blanks are white space other than line breaks.
std::string normalisedCode(std::string_view code) {
  std::string result(trimText(code, Trim::blanks));
  // Folds ASCII letters alone; bytes of other letters stay and match no code.
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string localName(const Country& country) {
  return L10n::resolve(LocalizedText::literal(country.russianName));
}

// The UTF-8 form of the regional indicator symbol of a letter A-Z
// (U+1F1E6 for "A": the letter's code point plus 127397).
std::string regionalIndicator(char letter) {
  const char32_t point = static_cast<char32_t>(letter) + 127397;
  // Code points from U+10000 up take four bytes in UTF-8, with 3, 6, 6 and 6 bits of the point.
  // For "D", 68 + 127397 = 127465 = U+1F1E9, which gives F0 9F 87 A9.
  return {static_cast<char>(0xF0 | (point >> 18)), static_cast<char>(0x80 | ((point >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
          static_cast<char>(0x80 | (point & 0x3F))};
}

}  // namespace

std::map<std::string, std::string> names() {
  std::map<std::string, std::string> result;
  for (const Country& country : kCountries) result.emplace(country.code, localName(country));
  return result;
}

std::optional<std::string> name(std::string_view code) {
  const std::string wanted = normalisedCode(code);
  for (const Country& country : kCountries) {
    if (country.code == wanted) return localName(country);
  }
  return std::nullopt;
}

std::optional<std::string> flag(std::string_view code) {
  const std::string letters = normalisedCode(code);
  const auto latin = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The size is in bytes, so a single "Ä" also has size 2; the letter check turns it away.
  // regionalIndicator relies on this check, as its sum holds for A-Z alone.
  if (letters.size() != 2 || !latin(letters[0]) || !latin(letters[1])) return std::nullopt;
  return regionalIndicator(letters[0]) + regionalIndicator(letters[1]);
}

std::vector<std::pair<std::string, std::string>> sortedList() {
  std::map<std::string, std::string> table = names();
  // The map hands over the pairs in code order, and the stable sort keeps that order between equal
  // names.
  std::vector<std::pair<std::string, std::string>> list(table.begin(), table.end());
  // std::string compares bytes as unsigned, which for UTF-8 is code point order.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return list;
}

}  // namespace pelorin::CountryInfo
