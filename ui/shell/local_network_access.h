#pragma once

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

namespace pelorin::ui {

// A network access manager for the screens that lets only "qrc", "file"
// and "data" through: any other address fails at once, with no name
// look-up and no connection.
class LocalOnlyNetworkAccessManager : public QNetworkAccessManager {
  Q_OBJECT

 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice* outgoingData) override;
};

// Hands the QML engine local-only managers; keeps no state.
class LocalOnlyNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager* create(QObject* parent) override {
    return new LocalOnlyNetworkAccessManager(parent);
  }
};

}  // namespace pelorin::ui
