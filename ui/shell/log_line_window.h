#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <deque>

namespace pelorin::ui {

// The lines a log lines view shows (the QML type "LogLineWindow"), kept on
// the C++ side. Each read hands over the log's whole window of newest lines;
// the window compares it line for line with the lines it holds, finds how
// far it slid, holds it instead, and hands the view only what the view must
// change: the number of lines that left the top and the lines new at the
// end (every line when the two share nothing). An agent reply's lines kept
// as a ReplyList are read here as they are, so a read of 10,000 lines makes
// script objects of the new lines alone.
class LogLineWindow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // One log line as the view shows it: its time in Unix seconds (-1 when it
  // has none) and its text.
  struct Line {
    double ts = -1;
    QString text;
    // The digest of the agent's entry the line was read from (ReplyList),
    // when it came with one.
    quint64 digest = 0;
    bool hasDigest = false;
    // Equal time and text (whatever the digests).
    bool operator==(const Line& other) const;
  };

  // Full comparisons of the overlap before the search reports none.
  static constexpr int kMaxOverlapAttempts = 64;

  explicit LogLineWindow(QObject* parent = nullptr);

  // A line of the agent's reply ({time, text}) and a view's line item
  // ({ts, line}), read as the script library's lineItem reads them.
  static Line fromAgentLine(const QVariant& value);
  static Line fromItem(const QVariant& value);
  // The line's key as the script library's lineKey makes it.
  static QString keyOf(const Line& line);
  // The shift s from which the old lines equal, each of them, the first
  // lines of the new list; the smallest such s, or -1 when there is none,
  // when either list is empty, or after kMaxOverlapAttempts full
  // comparisons that failed.
  static int overlapShift(const QList<Line>& before, const QList<Line>& after);

  int count() const { return static_cast<int>(lines_.size()); }
  const std::deque<Line>& lines() const { return lines_; }

  // Holds a script array of line items as the new window and returns the
  // change from the one held before: {shift, added, count}. shift is the
  // number of lines that left the top and added the line items ({ts, line})
  // new at the end; shift -1 means that the two share nothing (or either is
  // empty) and added holds every new line. count is the new window's length.
  Q_INVOKABLE QVariantMap setItems(const QJSValue& items);
  // ... and for the agent's reply lines: a ReplyList or an array of
  // {time, text}; anything else counts as no line.
  Q_INVOKABLE QVariantMap setAgentLines(const QJSValue& lines);
  // Every line held, as line items, and their keys.
  Q_INVOKABLE QVariantList items() const;
  Q_INVOKABLE QStringList keys() const;
  Q_INVOKABLE void clear();
  // setAgentLines and setItems for a list in C++: agentForm is true for the
  // agent's lines, false for line items.
  // digests: one for each value (the agent's entries as a ReplyList holds
  // them) or none. A held line read with a digest is compared with an entry
  // that has one by the two digests alone, which spares the search a walk
  // through the entry's members.
  QVariantMap replaceFrom(const QVariantList& values, bool agentForm,
                          const QList<quint64>& digests = {});

 signals:
  void countChanged();

 private:
  // A deque: each slide drops lines at the front and adds some at the back,
  // which in a list would move the whole window every time.
  std::deque<Line> lines_;
};

}  // namespace pelorin::ui
