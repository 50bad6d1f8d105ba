// The host probe against a private session bus with a stand-in for the
// panel's StatusNotifier watcher (testlab/programs/fake_status_notifier_watcher.py).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include "testlab/ui/tray_bus_lab.h"
#include "ui/testing/qt_printers.h"
#include "ui/tray/tray_host_probe.h"

namespace pelorin::tray_bus_test {
using namespace pelorin::ui;
using testlab::FakeWatcher;
using testlab::PrivateBus;
using testlab::trayBusShortfall;
namespace {

// Flattens the recorded signals into their boolean arguments, in order of arrival, so a test can
// compare the whole history at once.
QList<bool> answers(const QSignalSpy& spy) {
  QList<bool> seen;
  for (const QList<QVariant>& args : spy) seen << args.first().toBool();
  return seen;
}

// Gives each test a bus of its own and a probe connection to it. The watcher is not started here,
// because some tests need the probe to begin without one.
class TrayBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = trayBusShortfall(false);
    if (!missing.isEmpty()) {
      // A machine lacking the needed programs skips these tests, but on CI the same lack is a
      // failure, so they cannot drop out unnoticed.
      if (qgetenv("CI") == "true") GTEST_FAIL() << missing.toStdString();
      GTEST_SKIP() << missing.toStdString();
    }
    ASSERT_TRUE(bus_.start()) << bus_.error().toStdString();
    probeBus_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("tray-probe"));
    ASSERT_TRUE(probeBus_.isConnected());
  }

  void TearDown() override {
    watcher_.stop();
    // Qt keeps connections by name for the whole process. Left in place, "tray-probe" would be
    // handed to the next test still tied to this test's bus. GoogleTest also calls TearDown after
    // a skipped or failed SetUp, when there may be no such connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-probe"));
  }

  PrivateBus bus_;
  FakeWatcher watcher_;
  // QDBusConnection has no default constructor, so an unconnected name fills the member until
  // SetUp replaces it.
  QDBusConnection probeBus_{QStringLiteral("none")};
};

TEST_F(TrayBusTest, WatcherWithAHostAnswersOnce) {
  ASSERT_TRUE(watcher_.start(bus_.address(), true)) << watcher_.error().toStdString();
  DBusTrayHostProbe probe(probeBus_);
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  // The reply needs the event loop, so right after start() the probe still says no.
  EXPECT_FALSE(probe.hostRegistered());
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_EQ(answers(queried), QList<bool>{true});
  EXPECT_TRUE(probe.hostRegistered());
}

TEST_F(TrayBusTest, HostThatRegistersAndLeavesIsAskedAgain) {
  ASSERT_TRUE(watcher_.start(bus_.address(), false)) << watcher_.error().toStdString();
  DBusTrayHostProbe probe(probeBus_);
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_FALSE(probe.hostRegistered());
  // Each change waits for the previous answer; a newer question would otherwise supersede the
  // older one and its answer would be missing from the list.
  watcher_.control("SetHost", {true});
  ASSERT_TRUE(queried.wait(10000));
  watcher_.control("SetHost", {false});
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_EQ(answers(queried), (QList<bool>{false, true, false}));
}

TEST_F(TrayBusTest, NoWatcherThenANewQueryWhenTheNameGetsAnOwner) {
  DBusTrayHostProbe probe(probeBus_);
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_EQ(answers(queried), QList<bool>{false});
  ASSERT_TRUE(watcher_.start(bus_.address(), true)) << watcher_.error().toStdString();
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_EQ(answers(queried), (QList<bool>{false, true}));
  // One question and one reply: the first "no" came without a watcher to ask, and the name's new
  // owner was asked once.
  EXPECT_EQ(watcher_.counts(), (QList<int>{1, 1}));
}

// Question one is held back 400 ms, SetHost(true) prompts question two, and its "true" arrives
// first. The late "false" is dropped, so after SetHost(false) the history is true, false although
// three questions were asked and answered.
TEST_F(TrayBusTest, OnlyTheLatestReplyCounts) {
  ASSERT_TRUE(watcher_.start(bus_.address(), false)) << watcher_.error().toStdString();
  // The first question is answered (false) only after the second was asked.
  watcher_.control("DelayNextReplies", {QVariant::fromValue(QList<int>{400})});
  DBusTrayHostProbe probe(probeBus_);
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  watcher_.control("SetHost", {true});
  ASSERT_TRUE(queried.wait(10000));
  // A third question answered after the late reply went out: replies on one
  // connection keep their order, so the late one has been seen by then.
  for (int i = 0; i < 1000 && watcher_.counts().value(1) < 2; ++i) QTest::qWait(20);
  watcher_.control("SetHost", {false});
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_EQ(answers(queried), (QList<bool>{true, false}));
  EXPECT_EQ(watcher_.counts(), (QList<int>{3, 3}));
}

TEST_F(TrayBusTest, SecondStartAddsNoSecondSubscription) {
  ASSERT_TRUE(watcher_.start(bus_.address(), false)) << watcher_.error().toStdString();
  DBusTrayHostProbe probe(probeBus_);
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  probe.start();
  ASSERT_TRUE(queried.wait(10000));
  watcher_.control("SetHost", {true});
  ASSERT_TRUE(queried.wait(10000));
  EXPECT_EQ(answers(queried), (QList<bool>{false, true}));
  // One question from the first start and one from the host's change. A doubled subscription would
  // have asked twice about that change.
  EXPECT_EQ(watcher_.counts().value(0), 2);
}

// Even with no bus the answer is not given inside start(), so a caller may connect or finish its
// setup first. The second start() adds no further answer.
TEST(TrayHostProbeWithoutBus, AnswersNoOnceFromTheEventLoop) {
  QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/pelorin-test-bus"), QStringLiteral("no-bus"));
  ASSERT_FALSE(none.isConnected());
  DBusTrayHostProbe probe(none);
  QSignalSpy queried(&probe, &TrayHostProbe::queried);
  probe.start();
  EXPECT_EQ(queried.size(), 0);
  ASSERT_TRUE(queried.wait(5000));
  probe.start();
  QCoreApplication::processEvents();
  EXPECT_EQ(answers(queried), QList<bool>{false});
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace pelorin::tray_bus_test
