#include "ui/testing/quick_bench_main.h"

#include <QGuiApplication>

#include "ui/agent_link/agent_client.h"
#include "ui/shell/qml_module.h"
#include "ui/testing/private_user_folders.h"

namespace pelorin::ui {

int runQuickBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  // Nothing of the user's own is read or written, Qt's compiled QML included.
  testlab::PrivateUserFolders folders;
  QGuiApplication application(argc, argv);
  registerQmlModule();
  AgentClient::setInstance(new AgentClient(&application));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace pelorin::ui
