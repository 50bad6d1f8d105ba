#include "ui/shell/selftest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// The last line of the self-test's trace: where a run that never ended stood.
QString lastTraceLine(const QString& path) {
  QFile trace(path);
  if (!trace.open(QIODevice::ReadOnly)) return QStringLiteral("(no trace)");
  const QStringList lines = QString::fromUtf8(trace.readAll()).split('\n', Qt::SkipEmptyParts);
  return lines.isEmpty() ? QStringLiteral("(empty trace)") : lines.last();
}

// The program's own screens build in both passes.
TEST(SelfTest, ProgramPasses) {
  // Every screen is built twice: some 20 s alone under the sanitizers, more
  // than a minute on a loaded machine. The limit only stops a run that hangs.
  constexpr int kRunLimitMs = 240000;
  QTemporaryDir dir;
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PELORIN_SELFTEST_TRACE", dir.filePath("trace.txt"));
  program.setProcessEnvironment(environment);
  program.start(PELORIN_UI_PROGRAM, {"--self-test"});
  ASSERT_TRUE(program.waitForFinished(kRunLimitMs))
      << "still at: " << lastTraceLine(dir.filePath("trace.txt")).toStdString();
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(program.readAllStandardOutput()), "самопроверка: ошибок нет\n");
  QFile trace(dir.filePath("trace.txt"));
  ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(trace.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "main start");
  EXPECT_EQ(lines.last(), "deleted");
}

// A file with an unknown type is reported in both passes.
TEST(SelfTest, BrokenComponentIsReportedTwice) {
  QTemporaryDir dir;
  QFile broken(dir.filePath("Broken.qml"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("import QtQuick\nItem { NoSuchType {} }\n");
  broken.close();
  QFile singleton(dir.filePath("Skipped.qml"));
  ASSERT_TRUE(singleton.open(QIODevice::WriteOnly));
  singleton.write("// pragma Singleton\nimport QtQuick\nItem { AlsoMissing {} }\n");
  singleton.close();
  const QStringList errors = runSelfTest(dir.path());
  ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
  EXPECT_TRUE(errors[0].contains("Broken.qml") && errors[0].contains("NoSuchType"));
  EXPECT_TRUE(errors[1].startsWith("[пустое состояние] "));
  EXPECT_TRUE(errors[1].contains("Broken.qml"));
}

}  // namespace
}  // namespace pelorin::ui
