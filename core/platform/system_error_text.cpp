/*
 * Turns system errors into short texts in the user's language. Both entry points share ownText,
 * the table from error number to wording: systemErrorText looks its number up directly, while
 * cLibraryErrorText first tries the name-lookup phrases and then works back from an English
 * description to its number. They differ when there is no wording: one names the error, the other
 * hands back the text it got.
 */
#include "core/platform/system_error_text.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The error's text of its own, when it has one.
std::optional<std::string> ownText(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
      return tr("нет прав доступа");
    case ENOSPC:
      return tr("на диске нет места");
    case EDQUOT:
      return tr("дисковая квота исчерпана");
    case EROFS:
      return tr("файловая система только для чтения");
    case EMFILE:
    case ENFILE:
      return tr("открыто слишком много файлов");
    case ENOMEM:
      return tr("не хватает памяти");
    case EIO:
      return tr("ошибка ввода-вывода");
    // EWOULDBLOCK has the same number on Linux, so it lands here too; a case of its own would not
    // compile.
    case EAGAIN:
      return tr("ресурс временно занят");
    case ENOENT:
      return tr("нет такого файла или папки");
    case ENOTDIR:
      return tr("часть пути — не папка");
    case EISDIR:
      return tr("это папка");
    // Opening a symbolic link with O_NOFOLLOW also gives ELOOP, so the wording covers both a link
    // and a loop.
    case ELOOP:
      return tr("на месте файла ссылка или петля ссылок");
    case ENAMETOOLONG:
      return tr("слишком длинное имя");
    case EEXIST:
      return tr("файл уже существует");
    case EBUSY:
    case ETXTBSY:
      return tr("файл занят");
    case EFBIG:
      return tr("файл слишком велик");
    case ECONNREFUSED:
      return tr("соединение отклонено");
    case ETIMEDOUT:
      return tr("время ожидания соединения истекло");
    case EHOSTUNREACH:
      return tr("нет маршрута до узла");
    case ENETUNREACH:
      return tr("сеть недоступна");
    case ENETDOWN:
      return tr("сеть отключена");
    case ECONNRESET:
      return tr("соединение сброшено другой стороной");
    case ECONNABORTED:
      return tr("соединение прервано");
    case EPIPE:
      return tr("соединение закрыто другой стороной");
    default:
      return std::nullopt;
  }
}

// getaddrinfo's texts for the failures a name lookup meets.
std::optional<std::string> lookupText(std::string_view text) {
  if (text == "Temporary failure in name resolution") return tr("DNS временно не отвечает");
  if (text == "Name or service not known") return tr("такого имени нет");
  if (text == "No address associated with hostname") return tr("у имени нет адреса");
  if (text == "Non-recoverable failure in name resolution") return tr("DNS не смог ответить");
  return std::nullopt;
}

}  // namespace

std::string systemErrorText(int code) {
  if (std::optional<std::string> own = ownText(code)) return *std::move(own);
  // Null for a number the C library has no name for; the digits are shown then, as for 4000.
  const char* name = ::strerrorname_np(code);
  return tr("системная ошибка %@", name != nullptr ? std::string(name) : std::to_string(code));
}

std::string cLibraryErrorText(std::string_view text) {
  if (std::optional<std::string> lookup = lookupText(text)) return *std::move(lookup);
  // strerror's English words for every number the C library describes.
  constexpr int kLastNumber = 255;  // Linux numbers its errors below 256
  for (int code = 1; code <= kLastNumber; ++code) {
    const char* words = ::strerrordesc_np(code);
    // The numbering has gaps, where the description is null. The match is exact, case included:
    // "Connection timed out" stops at ETIMEDOUT and gets its wording, "connection timed out"
    // matches nothing and comes back unchanged.
    if (words != nullptr && text == words) {
      if (std::optional<std::string> own = ownText(code)) return *std::move(own);
      break;
    }
  }
  return std::string(text);
}

}  // namespace pelorin
