// A paste of 10,000 entries into the own-set dialog (split, duplicate check,
// grouping, the model's rows and the composed text) beside a bare JavaScript
// split and sort of the same text, both in one QML engine. Aim: at most three
// times the bare figure. The two take turns, so that both meet the same
// machine; beside the wall-clock figures the ratio is also given over the
// thread's CPU time, which on a busy machine does not count the waits for a
// core. The same two functions are the Quick test benchmarks of
// tst_direct_screens.qml.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <ctime>
#include <memory>

#include "ui/icons/glyph_image_provider.h"
#include "ui/testing/quick_bench_main.h"

namespace {

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The text and both functions as in the Quick test benchmarks.
const char* kScene = R"(
import QtQuick
import Pelorin
Item {
    id: scene
    width: 900; height: 700
    property var dialog: null
    property int entryCount: 0
    property int composedLength: 0
    Component { id: dialogComponent; OwnSetDialog {} }
    function pasted() {
        const lines = []
        for (let i = 0; i < 10000; ++i)
            lines.push(i % 2 ? "10." + (i >> 8 & 255) + "." + (i & 255) + ".0/24  # офис " + i : "host" + i + ".example")
        return lines.join("\n")
    }
    function pasteIntoTheDialog() {
        const text = pasted()
        dialog = dialogComponent.createObject(scene)
        dialog.openFor(null)
        dialog.addEntries(text)
        composedLength = dialog.composeText().length
    }
    function bareSplitAndSort() {
        pasted().split(/[\s,;]+/).sort()
    }
    function dropDialog() {
        if (dialog === null)
            return
        entryCount = dialog.entries.count
        dialog.destroy()
        dialog = null
    }
}
)";

// Wall-clock and thread CPU time of the runs of one function.
struct Cost {
  double wallMilliseconds = 0;
  double cpuMilliseconds = 0;
  int runs = 0;

  double wallPerRun() const { return wallMilliseconds / qMax(1, runs); }
  double cpuPerRun() const { return cpuMilliseconds / qMax(1, runs); }
};

struct Scene {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;

  Scene() {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("glyph"), new pelorin::ui::GlyphImageProvider());
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("qrc:/own_set_paste_bench.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    window.resize(900, 700);
    root->setParentItem(window.contentItem());
    window.show();
    settle();
  }

  // Between runs, out of the measured time: the last dialog goes, its
  // deletion and the window's frames are processed, and both functions start
  // from a collected heap.
  void settle() {
    QMetaObject::invokeMethod(root.get(), "dropDialog");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    engine.collectGarbage();
  }

  // One run of a scene function; gives its wall-clock time in seconds.
  double run(const char* function, Cost& cost) {
    settle();
    QElapsedTimer timer;
    const double cpuBefore = threadCpuMilliseconds();
    timer.start();
    QMetaObject::invokeMethod(root.get(), function);
    const double wall = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    cost.cpuMilliseconds += threadCpuMilliseconds() - cpuBefore;
    cost.wallMilliseconds += wall;
    ++cost.runs;
    return wall / 1e3;
  }
};

void BM_BareSplitAndSort(benchmark::State& state) {
  Scene scene;
  Cost cost;
  for (auto _ : state) state.SetIterationTime(scene.run("bareSplitAndSort", cost));
}

// Each paste follows a bare run, so the ratio compares neighbours. The
// benchmark's time is the paste's alone.
void BM_PasteIntoOwnSetDialog(benchmark::State& state) {
  Scene scene;
  Cost ours;
  Cost bare;
  scene.run("pasteIntoTheDialog", ours);
  scene.run("bareSplitAndSort", bare);
  ours = {};
  bare = {};
  for (auto _ : state) {
    scene.run("bareSplitAndSort", bare);
    state.SetIterationTime(scene.run("pasteIntoTheDialog", ours));
  }
  scene.settle();
  if (scene.root->property("entryCount").toInt() != 10000 ||
      scene.root->property("composedLength").toInt() == 0) {
    state.SkipWithError("the dialog did not take the 10,000 entries");
    return;
  }
  state.counters["bare_ms"] = bare.wallPerRun();
  state.counters["ours_ms"] = ours.wallPerRun();
  state.counters["times_bare"] = ours.wallPerRun() / bare.wallPerRun();
  state.counters["bare_cpu_ms"] = bare.cpuPerRun();
  state.counters["ours_cpu_ms"] = ours.cpuPerRun();
  state.counters["times_bare_cpu"] = ours.cpuPerRun() / bare.cpuPerRun();
}

BENCHMARK(BM_BareSplitAndSort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteIntoOwnSetDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return pelorin::ui::runQuickBenchmarks(argc, argv);
}
