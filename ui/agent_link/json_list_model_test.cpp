/*
 * Checks which change signals JsonListModel emits when its content is replaced, and how it looks
 * up rows, keys and roles. The table-driven test loads one list, attaches a SignalLog, loads a
 * second list and compares the recorded signals in order. It then compares the content too, since
 * correct signals alone would not prove that the rows are right. A separate test covers lookups,
 * including rows without a key.
 */
#include "ui/agent_link/json_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// The extra member has no role in these models, so changing it alone shows how a change outside
// the named roles is reported.
QVariantMap rowOf(const QString& id, const QString& status = QStringLiteral("off"),
                  const QVariant& extra = {}) {
  QVariantMap row{{QStringLiteral("id"), id}, {QStringLiteral("status"), status}};
  if (extra.isValid()) row.insert(QStringLiteral("extra"), extra);
  return row;
}

QVariantList listOf(const QList<QVariantMap>& rows) {
  QVariantList list;
  for (const QVariantMap& row : rows) list.append(row);
  return list;
}

// Records the model's change signals as short texts: "insert 0",
// "remove 2", "move 1>0", "data 0 [258,259]", "reset", "count".
class SignalLog : public QObject {
 public:
  // Insertions and removals are recorded by their first row, which is enough because the model
  // signals them one row at a time. The connections end with this object, so it can be destroyed
  // before the model.
  explicit SignalLog(JsonListModel& model) {
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int) {
              add(QStringLiteral("insert %1").arg(first));
            });
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int) {
              add(QStringLiteral("remove %1").arg(first));
            });
    connect(&model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
              add(QStringLiteral("move %1>%2").arg(from).arg(to));
            });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& index, const QModelIndex&, const QList<int>& roles) {
              QStringList numbers;
              for (int role : roles) numbers.append(QString::number(role));
              add(QStringLiteral("data %1 [%2]").arg(index.row()).arg(numbers.join(',')));
            });
    connect(&model, &QAbstractItemModel::modelReset, this,
            [this] { add(QStringLiteral("reset")); });
    connect(&model, &JsonListModel::countChanged, this, [this] { add(QStringLiteral("count")); });
  }
  // Returns the entries and leaves the log empty, so a later call would give just what came after.
  QStringList take() { return std::exchange(entries_, {}); }

 private:
  void add(const QString& entry) { entries_.append(entry); }
  QStringList entries_;
};

// Roles: id 257, status 258, item 259.
struct ChangeCase {
  const char* name;
  QList<QVariantMap> before;
  QList<QVariantMap> after;
  QStringList signalsSeen;
};

class JsonListModelChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(JsonListModelChanges, GiveTheseSignals) {
  const ChangeCase& c = GetParam();
  JsonListModel model({QStringLiteral("id"), QStringLiteral("status")}, QStringLiteral("id"));
  // Follows the model's signals and aborts the test if they break the item model contract, for
  // example when a begin call does not fit the change made.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(listOf(c.before));
  // Created after the first list is set, so the signals of that first filling are not recorded.
  SignalLog log(model);
  model.setRows(listOf(c.after));
  EXPECT_EQ(log.take(), c.signalsSeen);
  EXPECT_EQ(model.rowsAsList(), listOf(c.after));
}

// EverythingChanges in steps: C is gone, so row 2 is removed, leaving A, B, D. D moves from 2 to 0
// and its status changes. E is inserted at 1, giving D, E, A, B, and B moves from 3 to 2. Four
// rows before and after mean no "count". In KeylessRowsMatchByPosition the keys are "#0" and "#1",
// then "#0" to "#2", so the shifted rows appear as two data changes and an insertion at the end.
INSTANTIATE_TEST_SUITE_P(
    JsonListModel, JsonListModelChanges,
    testing::Values(
        ChangeCase{"SameListTwice", {rowOf("A"), rowOf("B")}, {rowOf("A"), rowOf("B")}, {}},
        ChangeCase{"FirstListOfThree",
                   {},
                   {rowOf("A"), rowOf("B"), rowOf("C")},
                   {"insert 0", "insert 1", "insert 2", "count"}},
        ChangeCase{"SwapTwoRows", {rowOf("A"), rowOf("B")}, {rowOf("B"), rowOf("A")}, {"move 1>0"}},
        ChangeCase{"RoleChanges",
                   {rowOf("A"), rowOf("B")},
                   {rowOf("A"), rowOf("B", "on")},
                   {"data 1 [258,259]"}},
        ChangeCase{"OnlyOtherMemberChanges",
                   {rowOf("A", "off", 1)},
                   {rowOf("A", "off", 2)},
                   {"data 0 [259]"}},
        ChangeCase{"RepeatedKeyResets", {rowOf("A")}, {rowOf("B"), rowOf("B")}, {"reset", "count"}},
        ChangeCase{"RemoveMiddleAndAppend",
                   {rowOf("A"), rowOf("B"), rowOf("C")},
                   {rowOf("A"), rowOf("C"), rowOf("D")},
                   {"remove 1", "insert 2"}},
        ChangeCase{"KeylessRowsMatchByPosition",
                   {QVariantMap{{"status", "x"}}, QVariantMap{{"status", "y"}}},
                   {QVariantMap{{"status", "new"}}, QVariantMap{{"status", "x"}},
                    QVariantMap{{"status", "y"}}},
                   {"data 0 [258,259]", "data 1 [258,259]", "insert 2", "count"}},
        ChangeCase{"EverythingChanges",
                   {rowOf("A"), rowOf("B"), rowOf("C"), rowOf("D")},
                   {rowOf("D", "on"), rowOf("E"), rowOf("B"), rowOf("A")},
                   {"remove 2", "move 2>0", "data 0 [258,259]", "insert 1", "move 3>2"}}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(JsonListModel, LookupsAndRoles) {
  JsonListModel model({QStringLiteral("id"), QStringLiteral("status")}, QStringLiteral("id"));
  // Mixes a numeric key, an element that is not a map and a row without a status.
  model.setRows({QVariantMap{{"id", 5}, {"status", "on"}}, QStringLiteral("not a map"),
                 QVariantMap{{"id", "B"}}});
  EXPECT_EQ(model.count(), 3);
  // The number and its text find the same row, since keys are compared as strings; the comparison
  // is case-sensitive, so "b" does not find "B".
  EXPECT_EQ(model.indexOfKey(5), 0);
  EXPECT_EQ(model.indexOfKey(QStringLiteral("5")), 0);
  EXPECT_EQ(model.indexOfKey(QStringLiteral("b")), -1);
  EXPECT_TRUE(model.contains(QStringLiteral("B")));
  EXPECT_EQ(model.byKey(QStringLiteral("B")), (QVariantMap{{"id", "B"}}));
  // Positions outside the list give an empty map, which is also how byKey answers for an unknown
  // key, through the index -1.
  EXPECT_TRUE(model.get(-1).isEmpty());
  EXPECT_TRUE(model.get(3).isEmpty());
  // The element that is not a map is an empty row keyed by its position.
  EXPECT_TRUE(model.get(1).isEmpty());
  EXPECT_TRUE(model.contains(QStringLiteral("#1")));
  // A member absent from the row gives an invalid value, although the role itself exists.
  EXPECT_FALSE(model.data(model.index(1, 0), model.roleOf("status")).isValid());
  EXPECT_EQ(model.data(model.index(0, 0), model.roleOf("status")), QVariant("on"));
  EXPECT_EQ(model.data(model.index(2, 0), model.roleOf("item")),
            QVariant(QVariantMap{{"id", "B"}}));
  // The list is flat: a row used as a parent has no children.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  // Qt::UserRole is 256 and named roles start one above it, so two of them take 257 and 258 and
  // the whole row comes next.
  EXPECT_EQ(model.roleOf("item"), 259);
  EXPECT_EQ(model.roleOf("nothing"), -1);
  const auto names = model.roleNames();
  EXPECT_EQ(names.value(257), "id");
  EXPECT_EQ(names.value(258), "status");
  EXPECT_EQ(names.value(259), "item");
}

}  // namespace
}  // namespace pelorin::ui
