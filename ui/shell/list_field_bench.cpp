// A keystroke in a list field bound to a form, holding 20,000 lines, from
// the key press to the next frame, beside the same in a bare TextArea (the
// aim: at most twice as long).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "ui/icons/glyph_image_provider.h"
#include "ui/testing/quick_bench_main.h"

namespace {

constexpr char kBound[] = R"(
import QtQuick
import Pelorin
Item {
  width: 600; height: 400
  property alias input: field.inputItem
  QtObject {
    id: form
    property var values: ({ list: "" })
    function textValue(path) { return values[path] }
    function issuesFor(field) { return [] }
    function setField(path, v) { values[path] = v; valuesChanged() }
  }
  FieldMultiline { id: field; width: 580; maxHeight: 300; session: form; path: "list" }
  Component.onCompleted: {
    const lines = []
    for (let i = 0; i < 20000; ++i) lines.push("10.0." + (i >> 8) + "." + (i & 255))
    form.values = { list: lines.join("\n") }
  }
}
)";

// Keeps the line texts, the width and the 300-pixel height limit of kBound and offers the same
// `input` alias, so runKeystrokes can drive either scene unchanged.
constexpr char kBare[] = R"(
import QtQuick
import QtQuick.Controls.Basic
Item {
  width: 600; height: 400
  property alias input: area
  ScrollView {
    width: 580; height: 300
    TextArea {
      id: area
      wrapMode: TextEdit.Wrap
      Component.onCompleted: {
        const lines = []
        for (let i = 0; i < 20000; ++i) lines.push("10.0." + (i >> 8) + "." + (i & 255))
        text = lines.join("\n")
      }
    }
  }
}
)";

void runKeystrokes(benchmark::State& state, const char* scene) {
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/"));
  view.engine()->addImageProvider(QStringLiteral("glyph"), new pelorin::ui::GlyphImageProvider());
  QQmlComponent component(view.engine());
  component.setData(scene, QUrl(QStringLiteral("bench:list.qml")));
  while (component.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // create() leaves the object to the caller, and setParentItem below sets only the visual parent,
  // so the root is deleted by hand at the end, while the engine still lives.
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (root == nullptr) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  root->setParentItem(view.contentItem());
  view.resize(600, 400);
  view.show();
  auto* input = root->property("input").value<QQuickItem*>();
  input->forceActiveFocus();
  bool swapped = false;
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
  // Gives the first layout and frames a chance to finish before timing starts.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  for (auto _ : state) {
    // Cleared before the key press, so that a frame noted in the previous step cannot end this
    // wait.
    swapped = false;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&view, &release);
    QElapsedTimer waited;
    waited.start();
    // Normally ends once a frame has been swapped; if none comes, the step ends after about 2
    // seconds and counts with that time instead of hanging.
    while (!swapped && waited.elapsed() < 2000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  delete root;
}

void BM_KeystrokeBoundListField(benchmark::State& state) {
  runKeystrokes(state, kBound);
}
void BM_KeystrokeBareTextArea(benchmark::State& state) {
  runKeystrokes(state, kBare);
}
// Wall time is used because the wait for a frame is part of the result, and CPU time would miss
// much of it.
BENCHMARK(BM_KeystrokeBareTextArea)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeystrokeBoundListField)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return pelorin::ui::runQuickBenchmarks(argc, argv);
}
