/*
 * Checks domain names and cuts pasted text down to a host name. Text from code or JSON goes
 * through parse, which lower-cases ASCII letters and keeps the result only if isValid accepts it.
 * User input goes through normalize first, whose result is unchecked and still has to pass parse.
 */
#include "core/net/domain_name.h"

#include <algorithm>

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"
#include "core/json/json_reader.h"
#include "core/net/ipv4_address.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isAllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  // Needs the empty check above: front() and back() have no meaning on an empty label.
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), isLabelCharacter);
}

// Leaves bytes outside ASCII as they are, so isLabelCharacter refuses them later and no foreign
// letter can fold into a plain one.
std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWith(const std::u32string& text, std::u32string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool DomainName::isValid(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  // Holds the final label once the loop ends. A leading, doubled or trailing dot yields an empty
  // label and is refused inside the loop.
  std::string_view lastLabel;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    lastLabel =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!isValidLabel(lastLabel)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (IPv4Address::parse(text)) return false;
  return !isAllDigits(lastLabel);
}

std::optional<DomainName> DomainName::parse(std::string_view text) {
  std::string lowered = lowercasedASCII(text);
  if (!isValid(lowered)) return std::nullopt;
  return DomainName(std::move(lowered));
}

std::optional<std::string> DomainName::normalize(std::string_view input) {
  std::u32string text = decodeUTF8(input, BadBytes::eachByte);

  // 1. Trim white space and line breaks, lower-case.
  const auto first = std::find_if_not(text.begin(), text.end(), unicode::isWhitespace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), unicode::isWhitespace).base();
  // For blank text first is the end and last the beginning, so the test also keeps &*first from
  // being taken at the end.
  text = first < last ? unicode::lowercased(std::u32string_view(&*first, last - first))
                      : std::u32string();

  // 2. Drop a scheme.
  if (const auto scheme = text.find(U"://"); scheme != std::u32string::npos) {
    text.erase(0, scheme + 3);
  }
  // 3. Drop path, query and fragment.
  if (const auto cut = text.find_first_of(U"/?#"); cut != std::u32string::npos) {
    text.erase(cut);
  }
  // 4. Drop user information.
  if (const auto at = text.rfind(U'@'); at != std::u32string::npos) {
    text.erase(0, at + 1);
  }
  // 5. Drop a numeric (or empty) port.
  if (const auto colon = text.rfind(U':'); colon != std::u32string::npos) {
    // True for an empty rest, so "corp.lan:" loses its colon. "corp.lan:abc" stays whole and later
    // fails isValid.
    const bool numericRest = std::all_of(text.begin() + colon + 1, text.end(), unicode::isNumeric);
    if (numericRest) text.erase(colon);
  }
  // 6. Drop leading "*." and "." prefixes.
  while (true) {
    if (startsWith(text, U"*.")) {
      text.erase(0, 2);
    } else if (startsWith(text, U".")) {
      text.erase(0, 1);
    } else {
      break;
    }
  }
  // 7. Drop trailing dots.
  while (!text.empty() && text.back() == U'.') text.pop_back();

  if (text.empty()) return std::nullopt;
  return encodeUTF8(text);
}

JSONValue DomainName::toJSON(JSONDates) const {
  return value_;
}

DomainName DomainName::fromJSON(const JSONReader& reader) {
  const std::string text = reader.string();
  if (auto name = parse(text)) return std::move(*name);
  // Reports the string before lower-casing, so the user sees what was written.
  reader.failCorrupted(tr("Не доменное имя: %@", text));
}

}  // namespace pelorin
