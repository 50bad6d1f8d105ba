/*
 * Loads two images through a QML engine that gets its network managers from the local-only
 * factory, then checks the status each one reaches and that a listener on this machine saw no
 * connection.
 */
#include "ui/shell/local_network_access.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTest>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// An Image from a web address fails without the listener ever seeing a
// connection; a data URL loads.
TEST(LocalOnlyNetworkAccess, WebAddressesFailUnseen) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  // Declared before the engine, which does not take ownership of it, so that the factory outlives
  // the engine.
  LocalOnlyNetworkAccessManagerFactory factory;
  QQmlEngine engine;
  engine.setNetworkAccessManagerFactory(&factory);
  const QByteArray pixel =
      "data:image/"
      "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/"
      "iZk9HQAAAABJRU5ErkJggg==";
  const QByteArray web = "http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/x.png";
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nItem {\n"
      "  property alias web: web.status\n"
      "  property alias inline: inline.status\n"
      "  Image { id: web; source: '" +
          web +
          "' }\n"
          "  Image { id: inline; source: '" +
          pixel + "' }\n}\n",
      QUrl("qrc:/test.qml"));
  std::unique_ptr<QObject> root(component.create());
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  // Status 3 is Image.Error; the next wait is for 1, Image.Ready.
  ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("web").toInt() == 3; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("inline").toInt() == 1; }, 5000));
  // The listener learns of a connection through the event loop, so the loop runs a little longer
  // before the check.
  QTest::qWait(100);
  EXPECT_FALSE(listener.hasPendingConnections());
}

}  // namespace
}  // namespace pelorin::ui
