/*
 * Turns the daemon's argument list into a DaemonOptions value, or into a UsageError with a Russian
 * reason, and derives the service's paths, socket and groups from it. Parsing only checks the text
 * of the values. The root is applied when paths() or socket() is called, so --root may stand
 * anywhere on the command line.
 */
#include "platform-linux/daemon/daemon_options.h"

namespace pelorin {

namespace {

// The limit of 15 bytes is Linux's, whose interface names take 16 with the closing NUL. A slash,
// "." and ".." are refused because the name also serves as a folder name under /sys/class/net.
bool isInterfaceName(const std::string& name) {
  return !name.empty() && name.size() <= 15 && name.find('/') == std::string::npos && name != "." &&
         name != "..";
}

}  // namespace

// The last line ends without a line feed. The test counts the lines, so one added here changes the
// count there.
std::string DaemonOptions::usage() {
  return "Использование: pelorin-daemon [--cleanup [--after-failure] | --version | --help] "
         "[--socket ПУТЬ] [--group ИМЯ] [--root КАТАЛОГ]\n"
         "\n"
         "  (без аргументов)  служба: движок туннелей и сокет /run/pelorin/daemon.sock\n"
         "  --cleanup         убрать маршруты, правила, интерфейсы и настройки DNS, оставшиеся "
         "после Пелорина, и выйти\n"
         "  --after-failure   (с --cleanup) служба упала окончательно: если очистка снимает "
         "защиту выхода, оставить пользователю заметку\n"
         "  --socket ПУТЬ     другой путь сокета\n"
         "  --group ИМЯ       группа сокета (по умолчанию pelorin); пустое имя — не менять\n"
         "  --root КАТАЛОГ    все пути службы внутри каталога (для проверок)\n"
         "  --assume-physical ИМЯ  считать интерфейс физической сетью (veth в контейнере); "
         "можно повторять, для проверок\n"
         "  --version         версия";
}

std::variant<DaemonOptions, DaemonOptions::UsageError> DaemonOptions::parse(
    const std::vector<std::string>& arguments) {
  DaemonOptions options;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--cleanup") {
      options.mode = Mode::cleanup;
    } else if (argument == "--after-failure") {
      options.afterFailure = true;
    } else if (argument == "--version" || argument == "-V") {
      options.mode = Mode::version;
    } else if (argument == "--help" || argument == "-h") {
      options.mode = Mode::help;
    } else if (argument == "--socket" || argument == "--group" || argument == "--root" ||
               argument == "--assume-physical") {
      if (index + 1 >= arguments.size()) return UsageError{"после " + argument + " нужно значение"};
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again as an option: "--socket --cleanup" fails as a relative
      // path.
      const std::string& value = arguments[++index];
      if (argument == "--socket") {
        if (!value.starts_with('/')) {
          return UsageError{"путь сокета должен быть абсолютным: " + value};
        }
        options.socketPath = value;
      } else if (argument == "--group") {
        options.group = value;
      } else if (argument == "--root") {
        if (!value.starts_with('/') || value == "/") {
          return UsageError{"каталог --root должен быть абсолютным и не корнем: " + value};
        }
        options.root = value;
      } else {
        if (!isInterfaceName(value)) {
          return UsageError{"неверное имя интерфейса для --assume-physical: " + value};
        }
        options.assumePhysical.push_back(value);
      }
    } else {
      return UsageError{"неизвестный аргумент " + argument};
    }
  }
  // Checked after the loop because the two options may come in either order and a later mode
  // replaces an earlier one: "--cleanup --after-failure --version" ends in version mode and is
  // refused.
  if (options.afterFailure && options.mode != Mode::cleanup) {
    return UsageError{"--after-failure бывает только вместе с --cleanup"};
  }
  return options;
}

EnginePaths DaemonOptions::paths() const {
  const EnginePaths& defaults = EnginePaths::linuxDefaults();
  return root ? defaults.underRoot(*root) : defaults;
}

// A path given with --socket is used as it stands, even with --root; only the default follows the
// root.
std::string DaemonOptions::socket() const {
  return socketPath ? *socketPath : paths().runDirectory + "/daemon.sock";
}

std::optional<std::string> DaemonOptions::socketGroup() const {
  if (group.empty()) return std::nullopt;
  return group;
}

// An empty group leaves the socket file's group alone but does not open the service to everyone:
// admission falls back to "pelorin".
std::string DaemonOptions::admittedGroup() const {
  return group.empty() ? "pelorin" : group;
}

}  // namespace pelorin
