// The main of the interface's test programs: GoogleTest inside a Qt
// application object on the offscreen platform (unless asked for another), so signals, timers,
// child processes and image drawing work as in the program, without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "testlab/programs/test_area.h"
#include "ui/testing/private_user_folders.h"

int main(int argc, char** argv) {
  // A test that needs a real display runs itself again under Xvfb with
  // PELORIN_TEST_PLATFORM=xcb.
  const QByteArray platform = qgetenv("PELORIN_TEST_PLATFORM");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
  qputenv("QT_QUICK_BACKEND", "software");
  // Settings and runtime files go to folders of this run only.
  pelorin::testlab::PrivateUserFolders folders;
  testing::InitGoogleTest(&argc, argv);
  // CTest runs one area's cases at a time (--area).
  if (!pelorin::testlab::selectTestArea(argc, argv)) return 1;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
