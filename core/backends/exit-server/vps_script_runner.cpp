/*
 * Checks the address and user name typed for an exit server and returns the message for the first
 * rule they break, or nothing.
 */
#include "core/backends/exit-server/vps_script_runner.h"

#include "core/base/text_trimming.h"

namespace pelorin::VPSScriptRunner {
namespace {

bool isASCIIAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Every byte of a non-ASCII character is above 0x7F, so checking bytes
// refuses any such character as a whole.
bool onlyHostCharacters(std::string_view text) {
  // Bytes above 0x7F match none of the ranges, whether char is signed or not.
  for (char c : text) {
    if (!isASCIIAlphanumeric(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool onlyUserCharacters(std::string_view text) {
  for (char c : text) {
    if (!isASCIIAlphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Both limits count bytes after trimming; a text of exactly that length still passes.
constexpr std::size_t kLongestHost = 253;
constexpr std::size_t kLongestUser = 32;

}  // namespace

std::optional<LocalizedText> validate(std::string_view host, std::string_view user) {
  // Trimming comes first so that a blank field counts as empty, and the empty checks come before
  // front(), which needs at least one character. A leading dash needs its own rule because '-' is
  // an allowed character in both fields.
  host = trimText(host, Trim::whitespace);
  user = trimText(user, Trim::whitespace);
  if (host.empty()) return localized("Укажите адрес VPS");
  if (user.empty()) return localized("Укажите пользователя SSH, обычно root");
  if (host.front() == '-' || user.front() == '-') {
    return localized("Адрес и пользователь не могут начинаться с «-»");
  }
  if (host.size() > kLongestHost || !onlyHostCharacters(host)) {
    return localized("Адрес VPS — имя или IPv4, без пробелов");
  }
  if (user.size() > kLongestUser || !onlyUserCharacters(user)) {
    return localized("Имя пользователя SSH содержит недопустимый символ");
  }
  return std::nullopt;
}

}  // namespace pelorin::VPSScriptRunner
