// Scrolling the connections list of 200 connections, one rendered frame per
// step, beside a bare ListView of 200 rows with two texts and a dot (the
// reference), both offscreen with the software renderer. Aim: at most 1.5
// times the reference's frame time. Beside the wall-clock figures it gives
// the same ratio over the thread's CPU time, which stays steady on a machine
// busy with other work (wall time there also counts waiting for a core).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cmath>
#include <ctime>
#include <memory>

#include "ui/agent_link/agent_client.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/shell/qml_module.h"

namespace {

using pelorin::ui::AgentClient;

double threadCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct FrameCost {
  double wallMicroseconds = 0;
  double cpuMicroseconds = 0;
};

QVariantMap twoHundredConnections() {
  QVariantList rows;
  for (int i = 0; i < 200; ++i) {
    const bool on = i % 5 == 0;
    rows.append(QVariantMap{
        {"id", QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
        {"kind", i < 120 ? "internal" : "exit"},
        {"title", QStringLiteral("Подключение %1").arg(i)},
        {"flag", i < 120 ? QString() : QStringLiteral("\U0001F1F3\U0001F1F1")},
        {"isOn", on},
        {"status", on ? "connected" : "disconnected"},
        {"statusText", on ? "Подключено" : "Отключено"},
        {"tone", on ? "good" : "idle"},
        {"metrics", on ? QStringLiteral("1 ч 05 мин · 23 мс") : QString()},
        {"gatewaySilent", false}});
  }
  return {{"rows", rows},
          {"link", QVariantMap{{"kind", "ready"}}},
          {"edits", QVariantList{}},
          {"configuration", QVariantMap{{"directList", QVariantMap{}}}}};
}

const char* kOurs = R"(
import QtQuick
import Pelorin
ConnectionList { width: 270; height: 600 }
)";

const char* kReference = R"(
import QtQuick
ListView {
    width: 270; height: 600
    model: 200
    delegate: Item {
        width: 270; height: 46
        Row {
            x: 16; spacing: 10; anchors.verticalCenter: parent.verticalCenter
            Rectangle { width: 8; height: 8; radius: 4; color: "green"; anchors.verticalCenter: parent.verticalCenter }
            Column {
                Text { text: "Подключение " + index; font.pixelSize: 13 }
                Text { text: "Подключено"; font.pixelSize: 10; color: "grey" }
            }
        }
    }
}
)";

const char* kColumn = R"(
import QtQuick
Flickable {
    width: 270; height: 600; contentHeight: col.height; clip: true
    Column { id: col; width: 270
    Repeater {
    model: 200
    delegate: Item {
        width: 270; height: 46
        Row {
            x: 16; spacing: 10; anchors.verticalCenter: parent.verticalCenter
            Rectangle { width: 8; height: 8; radius: 4; color: "green"; anchors.verticalCenter: parent.verticalCenter }
            Column {
                Text { text: "Подключение " + index; font.pixelSize: 13 }
                Text { text: "Подключено"; font.pixelSize: 10; color: "grey" }
            }
        }
    }
    } }
}
)";

struct Scene {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QObject* flickable = nullptr;

  explicit Scene(const char* source) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("glyph"), new pelorin::ui::GlyphImageProvider());
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/bench.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    window.resize(270, 600);
    root->setParentItem(window.contentItem());
    window.show();
    const QVariant inner = root->property("flickable");
    flickable = inner.isValid() ? inner.value<QObject*>() : root.get();
  }

  // One step down (wrapping at the end) and one rendered frame.
  void frame(int step) {
    const double range = flickable->property("contentHeight").toDouble() - 600;
    flickable->setProperty("contentY", std::fmod(step * 23.0, qMax(1.0, range)));
    benchmark::DoNotOptimize(window.grabWindow());
  }
};

FrameCost referenceFrameCost() {
  Scene scene(kReference);
  for (int i = 0; i < 20; ++i) scene.frame(i);
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = threadCpuMicroseconds();
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) scene.frame(i);
  return {timer.nsecsElapsed() / 1000.0 / kFrames, (threadCpuMicroseconds() - cpuBefore) / kFrames};
}

void BM_BareListViewScroll(benchmark::State& state) {
  Scene scene(kReference);
  int step = 0;
  for (auto _ : state) scene.frame(step++);
}

void BM_ConnectionListScroll(benchmark::State& state) {
  AgentClient::create(nullptr, nullptr)->applyFixtureState(twoHundredConnections());
  Scene scene(kOurs);
  for (int i = 0; i < 20; ++i) scene.frame(i);
  const FrameCost reference = referenceFrameCost();
  int step = 0;
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = threadCpuMicroseconds();
  for (auto _ : state) scene.frame(step++);
  const double frames = static_cast<double>(qMax<qint64>(1, state.iterations()));
  const double ours = timer.nsecsElapsed() / 1000.0 / frames;
  const double oursCpu = (threadCpuMicroseconds() - cpuBefore) / frames;
  state.counters["bare_listview_us"] = reference.wallMicroseconds;
  state.counters["ours_us"] = ours;
  state.counters["times_bare_listview"] = ours / reference.wallMicroseconds;
  state.counters["bare_listview_cpu_us"] = reference.cpuMicroseconds;
  state.counters["ours_cpu_us"] = oursCpu;
  state.counters["times_bare_listview_cpu"] = oursCpu / reference.cpuMicroseconds;
}

void BM_BareColumnScroll(benchmark::State& state) {
  Scene scene(kColumn);
  int step = 0;
  for (auto _ : state) scene.frame(step++);
}
BENCHMARK(BM_BareColumnScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareListViewScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectionListScroll)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication application(argc, argv);
  pelorin::ui::registerQmlModule();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
