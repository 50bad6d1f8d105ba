// A connection log of 10,000 lines whose window slides by 3 lines, as the
// log lines view applies it, beside appending the same 3 paragraphs to a bare
// TextEdit holding that document (the aim: at most 3 times as long, and never
// a rebuild). The view gets each window as the agent link hands over a
// reply's lines (a ReplyList), and compares it whole with the lines shown;
// that comparison is also measured alone. Each iteration's new window or
// paragraphs are made outside the measured time; the figures and the ratio
// of the slide to the bare append are printed at the end.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/agent_link/reply_list.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/shell/log_line_window.h"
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

// The view's windows are made in C++ (agentWindow), as the agent link
// reads them.
constexpr char kViewHead[] = R"qml(
import QtQuick
import Pelorin
import "qrc:/Pelorin/panes/logs/logFormat.js" as Fmt
Item {
  width: 600; height: 400
  LogLinesView { id: view; width: 500; height: 200 }
  property var pending: null
  property int rebuilds: view.rebuilds
  property int fallbacks: view.fallbacks
  function start() { view.setAgentLines(pending) }
  function run() { view.setAgentLines(pending) }
)qml";

// The agent's lines first..first+9999 of the same log as kLines makes, as
// the link's reading thread hands them over (keepList).
std::unique_ptr<pelorin::ui::ReplyList> agentWindow(int first) {
  QJsonArray lines;
  for (int i = first; i < first + 10000; ++i) {
    const QString text =
        i % 9 == 0
            ? QStringLiteral("WARNING: повтор %1").arg(i)
            : QStringLiteral("Пелорин: маршрут 10.0.%1.0/24 добавлен (%2)").arg(i % 256).arg(i);
    lines.append(
        QJsonObject{{QStringLiteral("time"), 1767000000.0 + i}, {QStringLiteral("text"), text}});
  }
  return std::make_unique<pelorin::ui::ReplyList>(pelorin::ui::keepList(lines));
}

// Hands the view scene its next window.
class AgentWindows {
 public:
  void next(QQuickItem* root) {
    auto made = agentWindow(first_);
    first_ += 3;
    root->setProperty("pending", QVariant::fromValue(static_cast<QObject*>(made.get())));
    held_ = std::move(made);
  }

 private:
  int first_ = 0;
  std::unique_ptr<pelorin::ui::ReplyList> held_;
};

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

// prepare(root) makes the next step's input, also once before start().
void runScene(benchmark::State& state, const char* head,
              const std::function<void(QQuickItem*)>& prepare) {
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
  prepare(root);
  QMetaObject::invokeMethod(root, "start");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    prepare(root);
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
  bool started = false;
  runScene(state, kBareHead, [&started](QQuickItem* root) {
    // The bare scene starts from its own document.
    if (started) QMetaObject::invokeMethod(root, "prepare");
    started = true;
  });
}
void BM_LogSlideByThreeLines(benchmark::State& state) {
  AgentWindows windows;
  runScene(state, kViewHead, [&windows](QQuickItem* root) { windows.next(root); });
}
// The comparison of each window with the one before alone, in C++.
void BM_WindowComparisonAlone(benchmark::State& state) {
  pelorin::ui::LogLineWindow window;
  int first = 0;
  auto held = agentWindow(first);
  window.replaceFrom(held->values(), true, held->digests());
  for (auto _ : state) {
    state.PauseTiming();
    first += 3;
    held = agentWindow(first);
    state.ResumeTiming();
    benchmark::DoNotOptimize(window.replaceFrom(held->values(), true, held->digests()));
  }
}
BENCHMARK(BM_WindowComparisonAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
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
