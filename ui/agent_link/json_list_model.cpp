/*
 * Keeps map rows for views, beside a parallel list of their key strings. setRows computes the new
 * keys and takes one of three paths: updates in place when the keys are unchanged, a reset when a
 * key repeats, or else single removals, moves and insertions. rows_ and keys_ must change
 * together, since an index has to mean the same row in both.
 */
#include "ui/agent_link/json_list_model.h"

#include <QSet>

namespace pelorin::ui {

JsonListModel::JsonListModel(QStringList roleKeys, QString keyRole, QObject* parent)
    : QAbstractListModel(parent), roleKeys_(std::move(roleKeys)), keyRole_(std::move(keyRole)) {}

// Keys are compared as text, so 5 and "5" are the same key. A row without the key member gets its
// position, such as "#1", and so matches whatever keyless row stood there before.
QString JsonListModel::keyOf(const QVariantMap& row, qsizetype index) const {
  if (!keyRole_.isEmpty()) {
    const auto it = row.constFind(keyRole_);
    if (it != row.constEnd()) return it->toString();
  }
  return QStringLiteral("#%1").arg(index);
}

QVariantMap JsonListModel::get(int row) const {
  if (row < 0 || row >= rows_.size()) return {};
  return rows_.at(row);
}

int JsonListModel::indexOfKey(const QVariant& key) const {
  return int(keys_.indexOf(key.toString()));
}

int JsonListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant JsonListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const QVariantMap& row = rows_.at(index.row());
  if (role == itemRole()) return row;
  const int member = role - (Qt::UserRole + 1);
  if (member < 0 || member >= roleKeys_.size()) return {};
  return row.value(roleKeys_.at(member));
}

QHash<int, QByteArray> JsonListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (qsizetype i = 0; i < roleKeys_.size(); ++i) {
    names.insert(Qt::UserRole + 1 + int(i), roleKeys_.at(i).toUtf8());
  }
  names.insert(itemRole(), QByteArrayLiteral("item"));
  return names;
}

int JsonListModel::roleOf(const QString& name) const {
  if (name == QLatin1String("item")) return itemRole();
  const qsizetype i = roleKeys_.indexOf(name);
  return i < 0 ? -1 : Qt::UserRole + 1 + int(i);
}

QVariantList JsonListModel::rowsAsList() const {
  QVariantList list;
  list.reserve(rows_.size());
  for (const QVariantMap& row : rows_) list.append(row);
  return list;
}

void JsonListModel::updateRow(qsizetype i, const QVariantMap& row) {
  // A reference into rows_, so the roles must be compared before the row is overwritten below.
  const QVariantMap& old = rows_.at(i);
  if (old == row) return;  // the common case: one comparison, no role list
  QList<int> roles;
  for (qsizetype m = 0; m < roleKeys_.size(); ++m) {
    if (old.value(roleKeys_.at(m)) != row.value(roleKeys_.at(m))) {
      roles.append(Qt::UserRole + 1 + int(m));
    }
  }
  // The rows differ here, so the whole-row role has changed even if no named role has.
  roles.append(itemRole());
  rows_[i] = row;
  const QModelIndex changed = index(int(i), 0);
  emit dataChanged(changed, changed, roles);
}

void JsonListModel::setRows(const QVariantList& list) {
  QList<QVariantMap> newRows;
  QStringList newKeys;
  newRows.reserve(list.size());
  newKeys.reserve(list.size());
  for (qsizetype i = 0; i < list.size(); ++i) {
    newRows.append(list.at(i).toMap());
    newKeys.append(keyOf(newRows.last(), i));
  }
  // The common case: the same rows in the same order, some changed.
  if (newKeys == keys_) {
    for (qsizetype i = 0; i < newRows.size(); ++i) updateRow(i, newRows.at(i));
    return;
  }
  QSet<QString> keySet;
  bool repeated = false;
  for (const QString& key : newKeys) {
    if (keySet.contains(key)) repeated = true;
    keySet.insert(key);
  }
  const qsizetype oldCount = rows_.size();
  // With a repeated key, matching by key would be ambiguous. A list with repeats whose keys are
  // unchanged has already been updated by position above.
  if (repeated) {
    beginResetModel();
    rows_ = std::move(newRows);
    keys_ = std::move(newKeys);
    endResetModel();
    if (rows_.size() != oldCount) emit countChanged();
    return;
  }

  // Goes backwards so that a removal does not shift the rows still to be visited.
  for (qsizetype r = rows_.size() - 1; r >= 0; --r) {
    if (keySet.contains(keys_.at(r))) continue;
    beginRemoveRows(QModelIndex(), int(r), int(r));
    rows_.removeAt(r);
    keys_.removeAt(r);
    endRemoveRows();
  }
  // After step i, rows 0 to i equal the new list. For A, B becoming B, A, step 0 finds B at 1 and
  // moves it to 0, and step 1 finds A in place.
  for (qsizetype i = 0; i < newKeys.size(); ++i) {
    if (i < keys_.size() && keys_.at(i) == newKeys.at(i)) {
      updateRow(i, newRows.at(i));
      continue;
    }
    // Earlier places are settled, so the search starts after i. A found j is therefore greater
    // than i, which makes i a valid destination for beginMoveRows.
    const qsizetype j = keys_.indexOf(newKeys.at(i), i + 1);
    if (j >= 0) {
      beginMoveRows(QModelIndex(), int(j), int(j), QModelIndex(), int(i));
      rows_.move(j, i);
      keys_.move(j, i);
      endMoveRows();
      updateRow(i, newRows.at(i));
    } else {
      beginInsertRows(QModelIndex(), int(i), int(i));
      rows_.insert(i, newRows.at(i));
      keys_.insert(i, newKeys.at(i));
      endInsertRows();
    }
  }
  // Compares the totals, so one removal and one insertion together do not emit countChanged.
  if (rows_.size() != oldCount) emit countChanged();
}

}  // namespace pelorin::ui
