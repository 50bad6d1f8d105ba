#include "core/platform/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "core/text/l10n.h"

namespace pelorin {

std::string systemErrorText(int code) {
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
    case EAGAIN:
      return tr("ресурс временно занят");
    case ENOENT:
      return tr("нет такого файла или папки");
    case ENOTDIR:
      return tr("часть пути — не папка");
    case EISDIR:
      return tr("это папка");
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
    default:
      break;
  }
  const char* name = ::strerrorname_np(code);
  return tr("системная ошибка %@", name != nullptr ? std::string(name) : std::to_string(code));
}

}  // namespace pelorin
