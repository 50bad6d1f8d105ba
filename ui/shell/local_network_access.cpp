/*
 * Sorts requests by the scheme of their URL and passes them to the base class either as they came
 * or with the address emptied.
 */
#include "ui/shell/local_network_access.h"

#include <QNetworkRequest>

namespace pelorin::ui {

QNetworkReply* LocalOnlyNetworkAccessManager::createRequest(Operation operation,
                                                            const QNetworkRequest& request,
                                                            QIODevice* outgoingData) {
  const QString scheme = request.url().scheme();
  if (scheme == QLatin1String("qrc") || scheme == QLatin1String("file") ||
      scheme == QLatin1String("data")) {
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
  }
  // The base class still returns a reply for the empty URL, so the caller sees an ordinary failed
  // request rather than a null pointer.
  QNetworkRequest refused(request);
  refused.setUrl(QUrl());
  return QNetworkAccessManager::createRequest(operation, refused, outgoingData);
}

}  // namespace pelorin::ui
