// A connection log of 10,000 lines whose window slides by 3 lines, as the
// log lines view applies it, beside appending the same 3 paragraphs to a bare
// TextEdit holding that document (the aim: at most 3 times as long, and never
// a rebuild). Each iteration's new window or paragraphs are made outside the
// measured time; the figures and their ratio are printed at the end.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <cstdio>
#include <map>
#include <string>

#include "ui/icons/glyph_image_provider.h"
#include "ui/testing/quick_bench_main.h"

namespace {

// Both scenes make the same lines: line i has the time 1767000000 + i and
// either a warning or the service's own text.
constexpr char kLines[] = R"qml(
  readonly property int size: 10000
  property int first: 0
  property var colors: ({ tertiary: "#888888", accent: "#2266dd", red: "#dd2222",
                          orange: "#dd8800", text: "#222222" })
  function line(i) {
    return Fmt.lineItem({ time: 1767000000 + i, text: i % 9 === 0 ? "WARNING: повтор " + i
                         : "Пелорин: маршрут 10.0." + (i % 256) + ".0/24 добавлен (" + i + ")" })
  }
  function windowFrom(from) {
    const out = []
    for (let i = from; i < from + size; ++i)
      out.push(line(i))
    return out
  }
)qml";

constexpr char kViewHead[] = R"qml(
import QtQuick
import Pelorin
import "qrc:/Pelorin/panes/logs/logFormat.js" as Fmt
Item {
  width: 600; height: 400
  LogLinesView { id: view; width: 500; height: 200 }
  property var pending: []
  property int rebuilds: view.rebuilds
  property int fallbacks: view.fallbacks
  function start() { view.setLines(windowFrom(0)) }
  function prepare() {
    first += 3
    pending = windowFrom(first)
  }
  function run() { view.setLines(pending) }
)qml";

constexpr char kBareHead[] = R"qml(
import QtQuick
import "qrc:/Pelorin/panes/logs/logFormat.js" as Fmt
Item {
  width: 600; height: 400
  TextEdit {
    id: bare
    width: 476
    readOnly: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
  }
  property var pending: []
  property int rebuilds: 1
  property int fallbacks: 0
  function html(it) { return Fmt.lineHtml(it.ts, it.line, colors) }
  function start() { bare.text = windowFrom(0).map(html).join("") }
  function prepare() {
    pending = [html(line(first + size)), html(line(first + size + 1)), html(line(first + size + 2))]
    first += 3
  }
  function run() {
    for (let i = 0; i < 3; ++i) bare.append(pending[i])
  }
)qml";

void runScene(benchmark::State& state, const char* head) {
  QQuickView window;
  window.engine()->addImportPath(QStringLiteral("qrc:/"));
  window.engine()->addImageProvider(QStringLiteral("glyph"), new pelorin::ui::GlyphImageProvider());
  QQmlComponent component(window.engine());
  component.setData(QByteArray(head) + kLines + "}\n", QUrl(QStringLiteral("bench:log.qml")));
  while (component.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (root == nullptr) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  root->setParentItem(window.contentItem());
  window.resize(600, 400);
  window.show();
  QMetaObject::invokeMethod(root, "start");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    QMetaObject::invokeMethod(root, "prepare");
    state.ResumeTiming();
    QMetaObject::invokeMethod(root, "run");
    state.PauseTiming();
    // Let the frame and any deferred work of this step pass unmeasured.
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  if (root->property("rebuilds").toInt() != 1 || root->property("fallbacks").toInt() != 0) {
    state.SkipWithError("the document was rebuilt");
  }
  delete root;
}

void BM_BareAppendOfThreeParagraphs(benchmark::State& state) {
  runScene(state, kBareHead);
}
void BM_LogSlideByThreeLines(benchmark::State& state) {
  runScene(state, kViewHead);
}
BENCHMARK(BM_BareAppendOfThreeParagraphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogSlideByThreeLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints every run as usual and keeps each one's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatio() const {
    const auto bare = times_.find("BM_BareAppendOfThreeParagraphs/real_time");
    const auto slide = times_.find("BM_LogSlideByThreeLines/real_time");
    if (bare == times_.end() || slide == times_.end() || bare->second <= 0) return;
    std::printf(
        "log slide of 3 lines: %.3f ms, bare append of 3 paragraphs: %.3f ms, ratio %.2f "
        "(aim: at most 3)\n",
        slide->second, bare->second, slide->second / bare->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  const int status = pelorin::ui::runQuickBenchmarks(argc, argv, &reporter);
  reporter.PrintRatio();
  return status;
}
