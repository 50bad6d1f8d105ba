#include "ui/shell/log_line_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ui/agent_link/reply_list.h"

namespace pelorin::ui {

namespace {

// What the script's Number(v) gives for a value the agent can send.
double scriptNumber(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return value.toDouble();
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::QString:
      return QJSValue(value.toString()).toNumber();
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// What the script's String(v) gives for such a value.
QString scriptText(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::QString:
      return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return QJSValue(value.toDouble()).toString();
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return value.toString();
  }
}

// A present value: neither absent nor null.
bool present(const QVariantMap& map, QVariantMap::const_iterator it) {
  return it != map.constEnd() && it->isValid() && !it->isNull();
}

const QVariantMap* asMap(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<QVariantMap>()
             ? static_cast<const QVariantMap*>(value.constData())
             : nullptr;
}

QVariantMap itemOf(const LogLineWindow::Line& line) {
  return {{QStringLiteral("ts"), line.ts}, {QStringLiteral("line"), line.text}};
}

}  // namespace

bool LogLineWindow::Line::operator==(const Line& other) const {
  const bool sameTime = ts == other.ts || (std::isnan(ts) && std::isnan(other.ts));
  return sameTime && text == other.text;
}

LogLineWindow::LogLineWindow(QObject* parent) : QObject(parent) {}

namespace {

// A line from a map that holds its time and text under the given keys.
LogLineWindow::Line lineFrom(const QVariant& value, const QString& timeKey,
                             const QString& textKey) {
  LogLineWindow::Line line;
  const QVariantMap* map = asMap(value);
  if (map == nullptr) return line;
  const auto time = map->constFind(timeKey);
  if (present(*map, time)) line.ts = scriptNumber(*time);
  const auto text = map->constFind(textKey);
  if (present(*map, text)) line.text = scriptText(*text);
  return line;
}

}  // namespace

LogLineWindow::Line LogLineWindow::fromAgentLine(const QVariant& value) {
  return lineFrom(value, QStringLiteral("time"), QStringLiteral("text"));
}

LogLineWindow::Line LogLineWindow::fromItem(const QVariant& value) {
  return lineFrom(value, QStringLiteral("ts"), QStringLiteral("line"));
}

QString LogLineWindow::keyOf(const Line& line) {
  return QJSValue(line.ts).toString() + QLatin1Char('|') + line.text;
}

namespace {

// The overlap search over `after`, a list of m entries that `same(j, line)`
// compares with a held line without making a Line of the entry.
template <typename Lines, typename Same>
int shiftOver(const Lines& before, qsizetype m, const Same& same) {
  const qsizetype n = static_cast<qsizetype>(before.size());
  if (n == 0 || m == 0) return -1;
  int attempts = 0;
  for (qsizetype s = std::max<qsizetype>(0, n - m); s < n; ++s) {
    if (!same(0, before[s])) continue;
    if (n - s > 1 && m > 1 && !same(1, before[s + 1])) continue;
    if (++attempts > LogLineWindow::kMaxOverlapAttempts) return -1;
    bool equal = true;
    for (qsizetype j = 2; equal && j < n - s; ++j) equal = same(j, before[s + j]);
    if (equal) return static_cast<int>(s);
  }
  return -1;
}

// Where an entry's text and time lie, for the search to compare them where
// they are: `text` is null when the entry is not a map of a text and at most
// a time, and the entry is then read in full (fromAgentLine or fromItem).
struct EntryView {
  const QString* text = nullptr;
  double ts = -1;
};

EntryView viewOf(const QVariant& value, const QString& timeName, const QString& textName) {
  EntryView view;
  const QVariantMap* map = asMap(value);
  if (map == nullptr || map->size() > 2) return view;
  const QVariant* text = nullptr;
  const QVariant* time = nullptr;
  // One walk over the (at most two) members instead of a look-up for each.
  for (auto it = map->cbegin(); it != map->cend(); ++it) {
    if (it.key() == textName)
      text = &it.value();
    else if (it.key() == timeName)
      time = &it.value();
  }
  if (text == nullptr || text->metaType() != QMetaType::fromType<QString>()) return view;
  if (map->size() == 2 && time == nullptr) return view;
  view.text = static_cast<const QString*>(text->constData());
  if (time != nullptr && time->isValid() && !time->isNull()) view.ts = scriptNumber(*time);
  return view;
}

}  // namespace

int LogLineWindow::overlapShift(const QList<Line>& before, const QList<Line>& after) {
  return shiftOver(before, after.size(),
                   [&after](qsizetype j, const Line& line) { return after[j] == line; });
}

QVariantMap LogLineWindow::replaceFrom(const QVariantList& values, bool agentForm,
                                       const QList<quint64>& digests) {
  const bool digested = digests.size() == values.size();
  const QString timeName = agentForm ? QStringLiteral("time") : QStringLiteral("ts");
  const QString textName = agentForm ? QStringLiteral("text") : QStringLiteral("line");
  Line (*read)(const QVariant&) = agentForm ? &fromAgentLine : &fromItem;
  const int shift = shiftOver(lines_, values.size(), [&](qsizetype j, const Line& line) {
    if (digested && line.hasDigest) return line.digest == digests[j];
    const EntryView view = viewOf(values[j], timeName, textName);
    if (view.text == nullptr) return read(values[j]) == line;
    return *view.text == line.text &&
           (view.ts == line.ts || (std::isnan(view.ts) && std::isnan(line.ts)));
  });
  // The kept lines stay as held; only the new ones are read.
  const qsizetype before = count();
  qsizetype from = 0;
  if (shift < 0) {
    lines_.clear();
  } else {
    lines_.erase(lines_.begin(), lines_.begin() + shift);
    from = count();
  }
  QVariantList added;
  added.reserve(values.size() - from);
  for (qsizetype i = from; i < values.size(); ++i) {
    lines_.push_back(read(values[i]));
    if (digested) {
      lines_.back().digest = digests[i];
      lines_.back().hasDigest = true;
    }
    added.append(itemOf(lines_.back()));
  }
  if (count() != before) emit countChanged();
  return {{QStringLiteral("shift"), shift},
          {QStringLiteral("added"), added},
          {QStringLiteral("count"), count()}};
}

QVariantMap LogLineWindow::setItems(const QJSValue& items) {
  return replaceFrom(items.isArray() ? items.toVariant().toList() : QVariantList(), false);
}

QVariantMap LogLineWindow::setAgentLines(const QJSValue& lines) {
  if (const auto* held = qobject_cast<ReplyList*>(lines.toQObject()))
    return replaceFrom(held->values(), true, held->digests());
  return replaceFrom(lines.isArray() ? lines.toVariant().toList() : QVariantList(), true);
}

QVariantList LogLineWindow::items() const {
  QVariantList out;
  out.reserve(count());
  for (const Line& line : lines_) out.append(itemOf(line));
  return out;
}

QStringList LogLineWindow::keys() const {
  QStringList out;
  out.reserve(count());
  for (const Line& line : lines_) out.append(keyOf(line));
  return out;
}

void LogLineWindow::clear() {
  if (lines_.empty()) return;
  lines_.clear();
  emit countChanged();
}

}  // namespace pelorin::ui
