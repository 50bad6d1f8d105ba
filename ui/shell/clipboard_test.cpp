#include "ui/shell/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

TEST(Clipboard, SecretsAreMarkedAndClearedOnlyWhileStillThere) {
  Clipboard clipboard(nullptr);
  QSignalSpy changed(&clipboard, &Clipboard::changed);
  clipboard.setSecretText("ключ-1", 100);
  EXPECT_EQ(clipboard.text(), "ключ-1");
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");
  EXPECT_TRUE(clipboard.holdsSecret());
  EXPECT_GE(changed.size(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard.hasText(); }, 2000));

  // Copied over in the meantime: left alone.
  clipboard.setSecretText("ключ-2", 100);
  clipboard.setText("something else");
  EXPECT_FALSE(clipboard.holdsSecret());
  QTest::qWait(250);
  EXPECT_EQ(clipboard.text(), "something else");

  // Differs only in letter case: not the secret.
  clipboard.setSecretText("Secret", 100);
  QGuiApplication::clipboard()->setText("secret");
  QTest::qWait(250);
  EXPECT_EQ(clipboard.text(), "secret");

  // A second secret replaces the first and its time.
  clipboard.setSecretText("first", 100);
  clipboard.setSecretText("second", 300);
  QTest::qWait(200);
  EXPECT_EQ(clipboard.text(), "second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard.hasText(); }, 2000));

  // Without a time it stays until the interface quits.
  clipboard.setSecretText("until quit", 0);
  QTest::qWait(150);
  EXPECT_EQ(clipboard.text(), "until quit");
  clipboard.clearSecret();
  EXPECT_FALSE(clipboard.hasText());
}

}  // namespace
}  // namespace pelorin::ui
