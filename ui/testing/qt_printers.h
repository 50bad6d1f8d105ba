/*
 * Prints Qt strings, string lists and variants readably through PrintTo overloads, which sit in
 * Qt's own namespace because GoogleTest finds them by argument-dependent lookup.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <ostream>

// GoogleTest shows Qt values as text in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QVariant& value, std::ostream* out) {
  *out << value.toString().toStdString() << " (" << value.typeName() << ')';
}
QT_END_NAMESPACE
