// Scrolling the connections list of 200 connections, one rendered frame per
// step, beside a bare ListView of 200 rows with two texts and a dot (the
// reference), both offscreen with the software renderer. Aim: at most 1.5
// times the reference's frame time. Beside the wall-clock figures it gives
// the same ratio over the thread's CPU time, which on a machine busy with
// other work does not count the waits for a core.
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
#include "ui/testing/quick_bench_main.h"

namespace {

using pelorin::ui::AgentClient;

double threadCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Wall-clock and thread CPU time spent in a scene's frames.
struct FrameCost {
  double wallMicroseconds = 0;
  double cpuMicroseconds = 0;
  int frames = 0;

  double wallPerFrame() const { return wallMicroseconds / qMax(1, frames); }
  double cpuPerFrame() const { return cpuMicroseconds / qMax(1, frames); }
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

void BM_BareListViewScroll(benchmark::State& state) {
  Scene scene(kReference);
  int step = 0;
  for (auto _ : state) scene.frame(step++);
}

// Our list and the reference take turns of 16 frames, so that both meet the
// same machine: a ratio of two runs made one after the other on a busy
// machine swings by a third either way. A turn is long enough for each scene
// to find its own data in the caches again, as it would on screen. The
// benchmark's time is ours alone.
void BM_ConnectionListScroll(benchmark::State& state) {
  AgentClient::create(nullptr, nullptr)->applyFixtureState(twoHundredConnections());
  Scene ours(kOurs);
  Scene reference(kReference);
  for (int i = 0; i < 20; ++i) {
    ours.frame(i);
    reference.frame(i);
  }
  FrameCost oursCost;
  FrameCost referenceCost;
  const auto timedFrame = [](Scene& scene, int step, FrameCost& cost) {
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMicroseconds();
    scene.frame(step);
    const double wall = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
    cost.cpuMicroseconds += threadCpuMicroseconds() - cpuBefore;
    cost.wallMicroseconds += wall;
    ++cost.frames;
    return wall;
  };
  constexpr int kTurn = 16;
  int step = 0;
  int referenceStep = 0;
  for (auto _ : state) {
    if (step % kTurn == 0) {
      for (int i = 0; i < kTurn; ++i) timedFrame(reference, referenceStep++, referenceCost);
    }
    state.SetIterationTime(timedFrame(ours, step++, oursCost) / 1e6);
  }
  state.counters["bare_listview_us"] = referenceCost.wallPerFrame();
  state.counters["ours_us"] = oursCost.wallPerFrame();
  state.counters["times_bare_listview"] = oursCost.wallPerFrame() / referenceCost.wallPerFrame();
  state.counters["bare_listview_cpu_us"] = referenceCost.cpuPerFrame();
  state.counters["ours_cpu_us"] = oursCost.cpuPerFrame();
  state.counters["times_bare_listview_cpu"] = oursCost.cpuPerFrame() / referenceCost.cpuPerFrame();
}

void BM_BareColumnScroll(benchmark::State& state) {
  Scene scene(kColumn);
  int step = 0;
  for (auto _ : state) scene.frame(step++);
}
BENCHMARK(BM_BareColumnScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareListViewScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectionListScroll)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return pelorin::ui::runQuickBenchmarks(argc, argv);
}
