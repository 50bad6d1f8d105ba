#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace pelorin::ui {

// A list model of map rows. Roles are named after row members, plus "item"
// for the whole row. Replacing the content matches old and new rows by a key
// member and turns the change into single-row removals, moves, insertions
// and per-role data changes, so views keep their delegates; a list that
// repeats a key resets the model instead.
class JsonListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(QStringList roleKeys READ roleKeys CONSTANT)

 public:
  JsonListModel(QStringList roleKeys, QString keyRole, QObject* parent = nullptr);

  int count() const { return int(rows_.size()); }
  QStringList roleKeys() const { return roleKeys_; }

  Q_INVOKABLE QVariantMap get(int row) const;
  Q_INVOKABLE int indexOfKey(const QVariant& key) const;
  Q_INVOKABLE QVariantMap byKey(const QVariant& key) const { return get(indexOfKey(key)); }
  Q_INVOKABLE bool contains(const QVariant& key) const { return indexOfKey(key) >= 0; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setRows(const QVariantList& list);
  int roleOf(const QString& name) const;
  QVariantList rowsAsList() const;

 signals:
  void countChanged();

 private:
  QString keyOf(const QVariantMap& row, qsizetype index) const;
  void updateRow(qsizetype i, const QVariantMap& row);
  int itemRole() const { return Qt::UserRole + 1 + int(roleKeys_.size()); }

  QStringList roleKeys_;
  QString keyRole_;
  QList<QVariantMap> rows_;
  QStringList keys_;
};

}  // namespace pelorin::ui
