/*
 * Turns a JSON array into plain values plus one content digest per entry, and wraps such lists in
 * an object that scripts can pass along. The digests are computed recursively from type, keys and
 * values.
 */
#include "ui/agent_link/reply_list.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>
#include <utility>

namespace pelorin::ui {

namespace {

// The result depends on the order of the parts, so [1,2] and [2,1] normally get different digests.
quint64 mix(quint64 digest, quint64 part) {
  return digest ^ (part + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2));
}

quint64 digestOf(const QJsonValue& value) {
  // Starting from the type keeps null, which has no content to add, apart from an empty object.
  quint64 digest = static_cast<quint64>(value.type()) * 0x100000001b3ULL;
  switch (value.type()) {
    case QJsonValue::String:
      return mix(digest, qHash(value.toString(), 1));
    case QJsonValue::Double:
      return mix(digest, qHash(value.toDouble(), 2));
    case QJsonValue::Bool:
      return mix(digest, value.toBool() ? 3 : 4);
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        digest = mix(mix(digest, qHash(it.key(), 5)), digestOf(it.value()));
      return digest;
    }
    case QJsonValue::Array: {
      const QJsonArray array = value.toArray();
      for (const QJsonValue& element : array) digest = mix(digest, digestOf(element));
      return mix(digest, static_cast<quint64>(array.size()));
    }
    default:
      return digest;
  }
}

}  // namespace

KeptList keepList(const QJsonArray& array) {
  KeptList kept;
  kept.values = array.toVariantList();
  kept.digests.reserve(array.size());
  // Digests follow the order of the values, so one index serves both lists.
  for (const QJsonValue& element : array) kept.digests.append(digestOf(element));
  return kept;
}

ReplyList::ReplyList(QVariantList values, QObject* parent)
    : QObject(parent), values_(std::move(values)) {}

ReplyList::ReplyList(KeptList kept, QObject* parent)
    : QObject(parent), values_(std::move(kept.values)), digests_(std::move(kept.digests)) {
  // Digests are matched to values by index, so a list of another length is dropped whole.
  if (digests_.size() != values_.size()) digests_.clear();
}

}  // namespace pelorin::ui
