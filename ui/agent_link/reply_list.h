#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariantList>

namespace pelorin::ui {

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

  int length() const { return static_cast<int>(values_.size()); }
  const QVariantList& values() const { return values_; }

  Q_INVOKABLE QVariantList toArray() const { return values_; }

 private:
  QVariantList values_;
};

}  // namespace pelorin::ui
