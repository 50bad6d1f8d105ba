/*
 * Turns the argument list into an options record or a refusal, in one pass from left to right.
 * Options stored as optional strings go through a table of names and member pointers; the modes
 * and the socket, whose field is a plain string with a default, are handled apart. Only the form
 * of the line is checked, not whether paths exist or options fit together.
 */
#include "agent/app/linux_agent_options.h"

#include <array>
#include <utility>

namespace pelorin {

namespace {

using Field = std::optional<std::string> LinuxAgentOptions::*;

}  // namespace

std::variant<LinuxAgentOptions, LinuxAgentOptions::UsageError> LinuxAgentOptions::parse(
    const std::vector<std::string>& arguments) {
  static const std::array<std::pair<std::string_view, Field>, 6> kValueOptions{{
      {"--profiles", &LinuxAgentOptions::profiles},
      {"--secrets-file", &LinuxAgentOptions::secretsFile},
      {"--device-file", &LinuxAgentOptions::deviceFile},
      {"--site", &LinuxAgentOptions::siteHost},
      {"--log-dir", &LinuxAgentOptions::logDirectory},
      {"--ui-command", &LinuxAgentOptions::uiCommand},
  }};
  LinuxAgentOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A mode does not end the pass, so what follows can still refuse the line: `--version extra`
    // is an error.
    if (argument == "--version") {
      options.mode = Mode::version;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.mode = Mode::help;
      continue;
    }
    const bool isSocket = argument == "--daemon-socket";
    Field field = nullptr;
    for (const auto& [name, member] : kValueOptions) {
      if (argument == name) field = member;
    }
    if (!isSocket && field == nullptr) return UsageError{"неизвестный аргумент " + argument};
    // A missing value and an empty one are refused alike. A value that looks like an option is
    // accepted: `--site --help` makes `--help` the site.
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
      return UsageError{"после " + argument + " нужно значение"};
    }
    // Steps over the value, so the loop's own increment lands on the next option. A repeated
    // option overwrites its earlier value.
    const std::string& value = arguments[++i];
    if (isSocket) {
      options.daemonSocket = value;
    } else {
      options.*field = value;
    }
  }
  return options;
}

// Descriptions are aligned by characters, not bytes: a Cyrillic letter takes two bytes in UTF-8.
std::string_view LinuxAgentOptions::usageText() {
  return "Использование: pelorin-agent [параметры]\n"
         "\n"
         "Пользовательский агент Пелорина. Его запускает интерфейс: сообщения идут строками JSON "
         "через stdin и stdout.\n"
         "\n"
         "  --daemon-socket ПУТЬ     сокет службы (по умолчанию /run/pelorin/daemon.sock)\n"
         "  --profiles ПУТЬ          profiles.json (по умолчанию ~/.config/pelorin/profiles.json)\n"
         "  --secrets-file ПУТЬ      хранить пароли и ключи в этом файле, а не в службе секретов\n"
         "  --device-file ПУТЬ       файл ключа устройства (с --secrets-file; иначе рядом с "
         "profiles.json)\n"
         "  --site ДОМЕН             сайт Пелорина для синхронизации, наборов и шлюзов "
         "(иначе PELORIN_SITE_HOST или /etc/pelorin/agent.json)\n"
         "  --log-dir КАТАЛОГ        журналы службы (по умолчанию /var/log/pelorin)\n"
         "  --ui-command КОМАНДА     что запускать при входе в систему (по умолчанию "
         "«pelorin-ui --background»: значок без окна)\n"
         "  --version, --help\n"
         "\n"
         "Коды выхода: 0 — успех, 1 — ошибка, 2 — неверные аргументы.";
}

}  // namespace pelorin
