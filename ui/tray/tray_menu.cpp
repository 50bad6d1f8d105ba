/*
 * Turns the agent's mirrored state into the texts and lines of the tray menu, without touching
 * widgets or keeping state between calls. The status line is worked out once per call and serves
 * both the tool tip and the second menu entry. Rows of the state become switch entries, sorted
 * into two groups that are framed by the fixed entries. Missing keys read as empty strings, empty
 * maps or false, so incomplete state yields a shorter menu or a fallback text.
 */
#include "ui/tray/tray_menu.h"

#include <QCoreApplication>

namespace pelorin::ui {

namespace {

// The literals are only marked by QT_TRANSLATE_NOOP at the call sites; the lookup happens here on
// each call, so a later call follows a changed language. The context must match the one in the
// marks.
QString trayText(const char* text) {
  return QCoreApplication::translate("TrayMenu", text);
}

TrayMenuEntry line(TrayMenuEntry::Kind kind, const QString& text = {}, bool enabled = true) {
  TrayMenuEntry entry;
  entry.kind = kind;
  entry.text = text;
  entry.enabled = enabled;
  return entry;
}

QVariantMap mapAt(const QVariantMap& map, const char* key) {
  return map.value(QLatin1String(key)).toMap();
}

QString textAt(const QVariantMap& map, const char* key) {
  return map.value(QLatin1String(key)).toString();
}

QString connectionText(const QVariantMap& row) {
  QString text;
  const QString flag = textAt(row, "flag");
  if (!flag.isEmpty()) text += flag + QLatin1Char(' ');
  text += textAt(row, "title");
  const QString statusText = textAt(row, "statusText");
  if (!statusText.isEmpty()) text += QStringLiteral(" — ") + statusText;
  const QString metrics = textAt(row, "metrics");
  if (!metrics.isEmpty()) text += QStringLiteral(" · ") + metrics;
  return text;
}

}  // namespace

QString trayStatusLine(const TrayAgentState& input) {
  const QVariantMap& state = input.state;
  if (input.status == QLatin1String("ready")) {
    // The order is the priority: notice, blocker, empty state, connecting link, headline. An empty
    // text falls through to the next step, so a notice without a headline does not hide a blocker.
    const QString headline = textAt(mapAt(state, "protectionNotice"), "headline");
    if (!headline.isEmpty()) return headline;
    const QString blocker = textAt(mapAt(state, "blocker"), "title");
    if (!blocker.isEmpty()) return blocker;
    if (state.isEmpty()) return trayText(QT_TRANSLATE_NOOP("TrayMenu", "Связь с агентом…"));
    if (textAt(mapAt(state, "link"), "kind") == QLatin1String("connecting")) {
      return trayText(QT_TRANSLATE_NOOP("TrayMenu", "Связь со службой…"));
    }
    const QString summary = textAt(state, "headline");
    if (!summary.isEmpty()) return summary;
    return trayText(QT_TRANSLATE_NOOP("TrayMenu", "Всё выключено"));
  }
  if (!input.statusText.isEmpty()) return input.statusText;
  if (input.status == QLatin1String("connecting"))
    return trayText(QT_TRANSLATE_NOOP("TrayMenu", "Связь с агентом…"));
  return trayText(QT_TRANSLATE_NOOP("TrayMenu", "Нет связи с агентом"));
}

QString trayToolTip(const TrayAgentState& input) {
  return trayText(QT_TRANSLATE_NOOP("TrayMenu", "Пелорин: %1")).arg(trayStatusLine(input));
}

QList<TrayMenuEntry> trayMenuEntries(const TrayAgentState& input) {
  QList<TrayMenuEntry> entries;
  entries.append(
      line(TrayMenuEntry::Open, trayText(QT_TRANSLATE_NOOP("TrayMenu", "Открыть Пелорин")), true));
  entries.append(line(TrayMenuEntry::Status, trayStatusLine(input), false));
  // Collected apart so that each group keeps the order of the rows however the kinds are mixed.
  // Any kind other than "exit", an empty one included, lands in the internal group.
  QList<TrayMenuEntry> internal;
  QList<TrayMenuEntry> exits;
  if (input.status == QLatin1String("ready")) {
    const bool linkReady = textAt(mapAt(input.state, "link"), "kind") == QLatin1String("ready");
    for (const QVariant& item : input.state.value(QStringLiteral("rows")).toList()) {
      const QVariantMap row = item.toMap();
      TrayMenuEntry entry;
      entry.kind = TrayMenuEntry::Connection;
      entry.id = textAt(row, "id");
      entry.text = connectionText(row);
      entry.checkable = true;
      // Pending switches are keyed by upper-cased id, so "ab-1" is looked up as "AB-1". A hit
      // shows the requested position instead of isOn and locks the entry until the request leaves
      // the map.
      const QString key = entry.id.toUpper();
      if (input.pending.contains(key)) {
        entry.checked = input.pending.value(key).toBool();
        entry.enabled = false;
      } else {
        entry.checked = row.value(QStringLiteral("isOn")).toBool();
        entry.enabled = linkReady;
      }
      (textAt(row, "kind") == QLatin1String("exit") ? exits : internal).append(entry);
    }
  }
  const auto addGroup = [&entries](const QList<TrayMenuEntry>& group, const QString& title) {
    // An empty group adds neither separator nor title, which avoids two separators in a row.
    if (group.isEmpty()) return;
    entries.append(line(TrayMenuEntry::Separator));
    entries.append(line(TrayMenuEntry::Section, title, false));
    entries.append(group);
  };
  addGroup(internal, trayText(QT_TRANSLATE_NOOP("TrayMenu", "Внутренние сети")));
  addGroup(exits, trayText(QT_TRANSLATE_NOOP("TrayMenu", "Выход в интернет")));
  entries.append(line(TrayMenuEntry::Separator));
  entries.append(
      line(TrayMenuEntry::Settings, trayText(QT_TRANSLATE_NOOP("TrayMenu", "Настройки…")), true));
  entries.append(line(TrayMenuEntry::Quit, trayText(QT_TRANSLATE_NOOP("TrayMenu", "Выйти")), true));
  return entries;
}

QString trayMenuLabel(const QString& text) {
  QString label = text;
  // A single underscore marks a mnemonic in dbusmenu and a doubled one is shown as a plain
  // underscore. The ampersand is Qt's own mnemonic mark, so a full-width one replaces it: "R&D_1"
  // becomes "R＆D__1".
  label.replace(QLatin1Char('_'), QStringLiteral("__"));
  label.replace(QLatin1Char('&'), QChar(0xFF06));
  return label;
}

}  // namespace pelorin::ui
