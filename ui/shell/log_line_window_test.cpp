/*
 * Checks how a log window finds the overlap between the lines it holds and a new list, and what
 * change it reports. Small lists go straight to the static search, and single values to the static
 * readers. Windows of 10,000 generated lines then go through replaceFrom, where each call is
 * compared with what the previous one left, so the order of the steps within a test matters. The
 * last test repeats the main steps with digests from a ReplyList.
 */
#include "ui/shell/log_line_window.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <cmath>
#include <limits>
#include <memory>

#include "ui/agent_link/reply_list.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::log_line_window_test {
namespace {

using Line = pelorin::ui::LogLineWindow::Line;
using pelorin::ui::LogLineWindow;

// All lines get time 0, so only their texts decide whether two of them are equal.
QList<Line> linesOf(const QStringList& texts) {
  QList<Line> out;
  for (const QString& text : texts) out.append(Line{0, text});
  return out;
}

QVariantMap agentLine(double time, const QString& text) {
  return {{QStringLiteral("time"), time}, {QStringLiteral("text"), text}};
}

// Both time and text follow from the line's number i, so windows with different starts agree
// exactly on the numbers they share, and no line repeats within a window.
QVariantList agentWindow(int first, int count) {
  QVariantList out;
  for (int i = first; i < first + count; ++i)
    out.append(agentLine(1767000000 + i, QStringLiteral("строка %1").arg(i)));
  return out;
}

struct ShiftCase {
  const char* name;
  QStringList before;
  QStringList after;
  int shift;
};

// The cases of the script library's overlap search, whose results the
// window's search gives too.
TEST(LogLineWindowTest, OverlapShiftOfWholeLists) {
  QStringList many;
  for (int i = 0; i < 200; ++i) many.append(QStringLiteral("x"));
  // The search starts at s = max(0, old size - new size): with three old lines and one new, only s
  // = 2 is tried. For "a kept line in the middle differs", s = 1 matches on "b" and "c", then
  // fails at "d" against "x", and no later start begins with "b". In "search gives up" every start
  // from 0 passes the check of the first two lines and fails at "y", so the 65th attempt exceeds
  // kMaxOverlapAttempts.
  const ShiftCase cases[] = {
      {"slid by one", {"a", "b", "c"}, {"b", "c", "d"}, 1},
      {"only the last kept", {"a", "b", "c"}, {"c"}, 2},
      {"equal", {"a", "b", "c"}, {"a", "b", "c"}, 0},
      {"grown", {"a", "b"}, {"a", "b", "c"}, 0},
      {"nothing common", {"a", "b"}, {"c", "d"}, -1},
      {"old empty", {}, {"a"}, -1},
      {"new empty", {"a"}, {}, -1},
      {"repeated keys take the longest overlap", {"a", "a", "a"}, {"a", "a", "a", "a"}, 0},
      {"head matches, tail differs", {"a", "b", "c"}, {"a", "b", "x"}, -1},
      {"a kept line in the middle differs",
       {"a", "b", "c", "d", "e"},
       {"b", "c", "x", "e", "f"},
       -1},
      {"search gives up", many + QStringList{"y"}, many + QStringList{"z"}, -1},
  };
  for (const ShiftCase& c : cases) {
    EXPECT_EQ(LogLineWindow::overlapShift(linesOf(c.before), linesOf(c.after)), c.shift) << c.name;
  }
}

TEST(LogLineWindowTest, LinesAreReadAsTheScriptReadsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    QVariant value;
    double ts;
    QString text;
  };
  // A missing or null time keeps the default -1, while a time text that does not parse becomes
  // NaN, so the two stay distinct.
  const Case cases[] = {
      {"empty object", QVariantMap{}, -1, QString()},
      {"not an object", QStringLiteral("строка"), -1, QString()},
      {"null time", QVariantMap{{"time", QVariant::fromValue(nullptr)}, {"text", "a"}}, -1, "a"},
      {"time as text", QVariantMap{{"time", "1767000000"}, {"text", "a"}}, 1767000000, "a"},
      {"time that is no number", QVariantMap{{"time", "вчера"}, {"text", "a"}}, nan, "a"},
      {"fraction", QVariantMap{{"time", 1.25}, {"text", "a"}}, 1.25, "a"},
      {"text as a number", QVariantMap{{"time", 5}, {"text", 7}}, 5, "7"},
      {"null text", QVariantMap{{"text", QVariant::fromValue(nullptr)}}, -1, QString()},
  };
  for (const Case& c : cases) {
    const Line line = LogLineWindow::fromAgentLine(c.value);
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    if (std::isnan(c.ts))
      EXPECT_TRUE(std::isnan(line.ts)) << c.name;
    else
      EXPECT_EQ(line.ts, c.ts) << c.name;
    EXPECT_EQ(line.text, c.text) << c.name;
  }
  // The text may itself hold "|"; the key stays unambiguous because the time before the first "|"
  // has none.
  EXPECT_EQ(LogLineWindow::keyOf(Line{-1, "a|b"}), "-1|a|b");
  EXPECT_EQ(LogLineWindow::keyOf(Line{1767000000, "x"}), "1767000000|x");
  EXPECT_EQ(LogLineWindow::keyOf(Line{1.5, "y"}), "1.5|y");
  EXPECT_EQ(LogLineWindow::fromItem(QVariantMap{{"ts", 3}, {"line", "z"}}), (Line{3, "z"}));
}

// A window of 10,000 lines slid by 3 hands over the 3 new lines; one
// changed anywhere among the kept lines, or the same window again, is told
// apart from it.
TEST(LogLineWindowTest, ChangesOfALongWindow) {
  LogLineWindow window;
  QSignalSpy counts(&window, &LogLineWindow::countChanged);
  // Nothing is held yet, so there is no overlap: the shift is -1 and all the lines count as new.
  QVariantMap change = window.replaceFrom(agentWindow(0, 10000), true);
  EXPECT_EQ(change.value("shift").toInt(), -1);
  EXPECT_EQ(change.value("added").toList().size(), 10000);
  EXPECT_EQ(counts.size(), 1);

  // Numbers 0 to 9999 are held and 3 to 10002 arrive. Starts 0 to 2 fail on the first line; s = 3
  // matches over 9,997 lines, leaving 10000 to 10002 as new.
  change = window.replaceFrom(agentWindow(3, 10000), true);
  EXPECT_EQ(change.value("shift").toInt(), 3);
  const QVariantList added = change.value("added").toList();
  ASSERT_EQ(added.size(), 3);
  EXPECT_EQ(added[0].toMap().value("ts").toDouble(), 1767010000);
  EXPECT_EQ(added[2].toMap().value("line").toString(), "строка 10002");
  EXPECT_EQ(change.value("count").toInt(), 10000);
  // Still one signal: the lines changed but their number did not.
  EXPECT_EQ(counts.size(), 1);

  change = window.replaceFrom(agentWindow(3, 10000), true);
  EXPECT_EQ(change.value("shift").toInt(), 0);
  EXPECT_TRUE(change.value("added").toList().isEmpty());

  // Index 1 is caught by the quick check of the second line, the others by the full comparison,
  // which starts at index 2. The time stays as it was, so the text alone must give the change
  // away.
  for (const int index : {1, 2, 5000, 9998}) {
    QVariantList next = agentWindow(3, 10000);
    next[index] = agentLine(1767000003 + index, "переписанная строка");
    change = window.replaceFrom(next, true);
    EXPECT_EQ(change.value("shift").toInt(), -1) << index;
    EXPECT_EQ(change.value("added").toList().size(), 10000) << index;
    EXPECT_EQ(window.lines()[index].text, "переписанная строка") << index;
    // Puts the unaltered window back, so that the next round again differs from the held lines in
    // one place.
    window.replaceFrom(agentWindow(3, 10000), true);
  }

  // The same window in the line items' form, and as a held reply list.
  QVariantList items;
  for (const QVariant& line : agentWindow(4, 10000)) {
    const QVariantMap map = line.toMap();
    items.append(QVariantMap{{"ts", map.value("time")}, {"line", map.value("text")}});
  }
  // The held lines came in the agent's form, yet number 4 matches at s = 1, because both forms are
  // read into the same time and text.
  change = window.replaceFrom(items, false);
  EXPECT_EQ(change.value("shift").toInt(), 1);
  EXPECT_EQ(change.value("added").toList().size(), 1);
  EXPECT_EQ(window.keys().constLast(), "1767010003|строка 10003");
  window.clear();
  EXPECT_EQ(window.count(), 0);
}

// With the digests the link makes, a slide, a changed line in the middle
// and the same window again are told apart as by the lines' contents.
TEST(LogLineWindowTest, ChangesFoundByDigests) {
  // `changed` is a line's number, not its index in the window; -1 rewrites none.
  const auto keptWindow = [](int first, int changed) {
    QJsonArray lines;
    for (int i = first; i < first + 10000; ++i) {
      const QString text =
          i == changed ? QStringLiteral("переписанная строка") : QStringLiteral("строка %1").arg(i);
      lines.append(QJsonObject{{"time", 1767000000.0 + i}, {"text", text}});
    }
    return std::make_unique<ui::ReplyList>(ui::keepList(lines));
  };
  LogLineWindow window;
  auto held = keptWindow(0, -1);
  EXPECT_EQ(window.replaceFrom(held->values(), true, held->digests()).value("shift").toInt(), -1);
  // Assigning frees the previous list. The window does not need it any more, as it holds its own
  // lines and digests.
  held = keptWindow(3, -1);
  QVariantMap change = window.replaceFrom(held->values(), true, held->digests());
  EXPECT_EQ(change.value("shift").toInt(), 3);
  EXPECT_EQ(change.value("added").toList().size(), 3);
  change = window.replaceFrom(held->values(), true, held->digests());
  EXPECT_EQ(change.value("shift").toInt(), 0);
  EXPECT_TRUE(change.value("added").toList().isEmpty());
  held = keptWindow(4, 5000);
  change = window.replaceFrom(held->values(), true, held->digests());
  EXPECT_EQ(change.value("shift").toInt(), -1);
  EXPECT_EQ(window.lines()[4996].text, "переписанная строка");
  // Lines held without digests are compared by their contents.
  window.clear();
  // The clear before this matters: lines kept across a call also keep their digests, so without it
  // the held lines would still have them.
  window.replaceFrom(held->values(), true);
  change = window.replaceFrom(held->values(), true, held->digests());
  EXPECT_EQ(change.value("shift").toInt(), 0);
}

}  // namespace
}  // namespace pelorin::log_line_window_test
