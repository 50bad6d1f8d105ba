#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVariantList>

namespace pelorin::ui {

// A list member of an agent reply as the link's reading thread keeps it for
// a reader in C++: the entries, and a digest of each entry's content made
// there, so that the reader can tell equal entries of two replies apart
// from changed ones without walking through every entry.
struct KeptList {
  QVariantList values;
  QList<quint64> digests;
};

// Reads a reply's array into a KeptList. Entries of equal content (the
// same members in the same order with the same values) have equal digests.
KeptList keepList(const QJsonArray& array);

// A list member of an agent reply kept as the link read it, for a caller
// that reads it in C++: a script gets this object in the list's place and
// hands it on, so a list of thousands of entries never becomes as many
// script objects. `toArray()` makes the script array when one is wanted.
class ReplyList : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int length READ length CONSTANT)

 public:
  explicit ReplyList(QVariantList values, QObject* parent = nullptr);
  explicit ReplyList(KeptList kept, QObject* parent = nullptr);

  int length() const { return static_cast<int>(values_.size()); }
  const QVariantList& values() const { return values_; }
  // The digest of every entry, or empty when the list came without them.
  const QList<quint64>& digests() const { return digests_; }

  Q_INVOKABLE QVariantList toArray() const { return values_; }

 private:
  QVariantList values_;
  QList<quint64> digests_;
};

}  // namespace pelorin::ui

Q_DECLARE_METATYPE(pelorin::ui::KeptList)
