// What the endless "connecting" pulse costs: 40 pulsing status dots and 40
// connecting badges in a window, shown and minimised, each for 20 s of wall
// time, many pulses (PELORIN_PULSE_SECONDS changes it). The figure is the process's CPU
// time over wall time; minimised it must stay at or below 1 %.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <ctime>

#include "ui/icons/glyph_image_provider.h"
#include "ui/testing/quick_bench_main.h"

namespace {

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr char kScene[] = R"(
import QtQuick
import Pelorin
Grid {
  columns: 10
  spacing: 12
  Repeater { model: 40; StatusDot { tone: "progress"; size: 10 } }
  Repeater { model: 40; ConnectionBadge { kind: "exit"; tone: "progress"; size: 24 } }
}
)";

int pulseSeconds() {
  const int fromEnvironment = qEnvironmentVariableIntValue("PELORIN_PULSE_SECONDS");
  return fromEnvironment > 0 ? fromEnvironment : 20;
}

void runPulse(benchmark::State& state, bool minimised) {
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/"));
  view.engine()->addImageProvider(QStringLiteral("glyph"), new pelorin::ui::GlyphImageProvider());
  QQmlComponent component(view.engine());
  component.setData(kScene, QUrl(QStringLiteral("bench:pulse.qml")));
  while (component.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (root == nullptr) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  root->setParentItem(view.contentItem());
  view.resize(400, 300);
  if (minimised) {
    view.showMinimized();
  } else {
    view.show();
  }
  for (auto _ : state) {
    const double cpuBefore = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(pulseSeconds() * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double share = (cpuSeconds() - cpuBefore) / pulseSeconds();
    state.counters["cpu_percent"] = share * 100.0;
  }
  delete root;
}

void BM_PulseShown(benchmark::State& state) {
  runPulse(state, false);
}
void BM_PulseMinimised(benchmark::State& state) {
  runPulse(state, true);
}
BENCHMARK(BM_PulseShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PulseMinimised)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return pelorin::ui::runQuickBenchmarks(argc, argv);
}
