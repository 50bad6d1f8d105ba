/*
 * Turns the command line into a UiOptions value and holds the usage and version texts. parse walks
 * the arguments once, from left to right, with an index that its helper valueOf also moves on when
 * a value stands in the next argument. Qt's own options are recognised and checked but, apart from
 * "-session", leave no trace in the result. The first mistake stores a message in error and ends
 * the walk.
 */
#include "ui/shell/ui_options.h"

#include <QSet>

namespace pelorin::ui {

namespace {

// Qt options that stand alone, with one dash; parse brings a double dash to this form before
// looking them up.
const QSet<QString>& qtFlagOptions() {
  static const QSet<QString> names{"-reverse", "-nograb",      "-dograb",
                                   "-sync",    "-widgetcount", "-testability"};
  return names;
}

// Qt options that take a value. One missing here would be refused as unknown, and its value would
// not be stepped over.
const QSet<QString>& qtValueOptions() {
  static const QSet<QString> names{
      "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",
      "-style",           "-stylesheet",         "-display",       "-name",
      "-qwindowgeometry", "-qwindowtitle",       "-qwindowicon",   "-session"};
  return names;
}

QString missingValue(const QString& name) {
  return QStringLiteral("после %1 нужно значение").arg(name);
}

}  // namespace

UiOptions UiOptions::parse(const QStringList& arguments) {
  UiOptions options;
  qsizetype i = 0;
  // Takes the value of a long option written as "--name=value" or as
  // "--name value"; false (with the error set) when there is none.
  auto valueOf = [&](const QString& argument, const QString& name, QString& value) {
    const QString joined = name + QLatin1Char('=');
    // With "=" the value is whatever follows, even nothing: "--agent=" is an error and does not
    // reach for the next argument.
    if (argument.startsWith(joined)) {
      value = argument.mid(joined.size());
    } else if (i + 1 < arguments.size()) {
      // Moves the main loop's index, so the value is not read again as an option. It may itself
      // start with dashes: "--agent-arg --x" passes on "--x".
      value = arguments.at(++i);
    } else {
      value.clear();
    }
    if (value.isEmpty()) {
      options.error = missingValue(name);
      return false;
    }
    return true;
  };
  // The "=" in the prefix keeps "--agent-arg" from being taken for "--agent".
  auto isOption = [](const QString& argument, const QString& name) {
    return argument == name || argument.startsWith(name + QLatin1Char('='));
  };

  for (; i < arguments.size(); ++i) {
    const QString& a = arguments.at(i);
    // Qt accepts its options with one or two dashes, so "--platform" is looked up as "-platform".
    // The name n ends at the first "=": "-style=fusion" gives "-style".
    const QString q = a.startsWith(QLatin1String("--")) ? a.mid(1) : a;
    const QString n = q.section(QLatin1Char('='), 0, 0);
    QString value;
    if (a == QLatin1String("--background")) {
      options.background = true;
    } else if (a == QLatin1String("--show")) {
      options.show = true;
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      options.help = true;
    } else if (a == QLatin1String("--version")) {
      options.version = true;
    } else if (a == QLatin1String("--self-test")) {
      options.selfTest = true;
    } else if (isOption(a, QStringLiteral("--agent"))) {
      // valueOf has already set the error; the break leaves the loop over the arguments.
      if (!valueOf(a, QStringLiteral("--agent"), value)) break;
      options.agentPath = value;
    } else if (isOption(a, QStringLiteral("--agent-arg"))) {
      if (!valueOf(a, QStringLiteral("--agent-arg"), value)) break;
      options.agentArgs.append(value);
    } else if (isOption(a, QStringLiteral("--theme"))) {
      if (!valueOf(a, QStringLiteral("--theme"), value)) break;
      if (value != QLatin1String("light") && value != QLatin1String("dark") &&
          value != QLatin1String("auto")) {
        options.error = QStringLiteral("--theme: допустимо light, dark или auto");
        break;
      }
      options.theme = value;
    } else if (isOption(a, QStringLiteral("--language"))) {
      if (!valueOf(a, QStringLiteral("--language"), value)) break;
      options.language = value;
    } else if (qtFlagOptions().contains(q)) {
      // Left to Qt.
    } else if (qtValueOptions().contains(n)) {
      const bool joined = q.contains(QLatin1Char('='));
      // Of Qt's value options only these two may be joined with "="; for the others the user is
      // told to write the value separately.
      if (joined && n != QLatin1String("-style") && n != QLatin1String("-stylesheet")) {
        options.error = QStringLiteral(
                            "Qt не понимает %1: значение параметра пишется отдельным аргументом "
                            "(«%2 значение»)")
                            .arg(a, n);
        break;
      }
      if (joined) {
        // For "-style=fusion" the name has 6 characters, so the value starts at position 7.
        value = q.mid(n.size() + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments.at(++i);
      }
      // The value is only checked for being there, not stored.
      if (value.isEmpty()) {
        options.error = missingValue(n);
        break;
      }
      // A start by the session manager counts as a background start.
      if (n == QLatin1String("-session")) options.background = true;
    } else {
      // Also reached by a bare word, since no positional arguments are accepted.
      options.error = QStringLiteral("неизвестный параметр %1").arg(a);
      break;
    }
  }
  // After an error the options read before it are still filled in, so the caller has to look at
  // error first.
  return options;
}

// Written by hand and not derived from parse: an option added, renamed or dropped there has to be
// changed here as well.
QString usageText() {
  return QStringLiteral(
      "Использование: pelorin-ui [параметры]\n"
      "\n"
      "Интерфейс Пелорина. Запускает агента pelorin-agent и показывает значок в области "
      "уведомлений.\n"
      "\n"
      "  --background        не открывать окно, только значок (если области уведомлений нет — "
      "окно откроется)\n"
      "  --show              открыть окно, даже вместе с --background\n"
      "  --agent ПУТЬ        путь к pelorin-agent (иначе PELORIN_AGENT, иначе "
      "/usr/lib/pelorin/pelorin-agent)\n"
      "  --agent-arg АРГ     дополнительный параметр агента; можно повторять\n"
      "  --self-test         загрузить все окна и экраны без показа и выйти с кодом 0 (или "
      "перечислить ошибки)\n"
      "  --theme light|dark|auto   принудительная тема (для проверок)\n"
      "  --language КОД      язык интерфейса: ru, en или тег языка (en-US, de…); неизвестный "
      "язык — английский.\n"
      "                      Без параметра язык берётся из PELORIN_LANG, LC_ALL, LC_MESSAGES, "
      "LANG (первая непустая; пусто, C, POSIX — русский)\n"
      "  --version, --help\n"
      "\n"
      "Стандартные параметры Qt (-platform, -style, -display, -session и другие) принимаются и "
      "передаются Qt (значение отдельным аргументом: «-platform xcb»);\n"
      "«-session ИД» (менеджер сеанса) равнозначен --background.\n"
      "\n"
      "Коды выхода: 0 — успех, 1 — самопроверка нашла ошибки или уже запущенный экземпляр не "
      "отвечает, 2 — неверные параметры.\n");
}

QString versionText() {
  // kUiVersion is read as Latin-1, so it should hold plain ASCII.
  return QStringLiteral("pelorin-ui %1").arg(QLatin1String(kUiVersion));
}

}  // namespace pelorin::ui
