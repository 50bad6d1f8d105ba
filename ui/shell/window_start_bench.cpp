// The interface's cold start: from starting the program to the main window's
// first frame, beside a bare QML window (Window { visible: true }) loaded by
// QQmlApplicationEngine, both offscreen with the software renderer. Aim: at
// most 1.5 times the bare window's start. Each start is a fresh process (this
// program run again with a mode argument), and the two take turns, so that
// both meet the same machine. The interface runs against the fake agent with
// 200 connections; besides its first frame it gives the first frame that
// shows the agent's state. The second benchmark keeps the interface running
// while the fake agent pushes changed states and samples its resident memory
// (VmRSS): aim at most 150 MB, not growing (the growth over the second half
// of the run is printed beside it).
//
// Child modes (the benchmarks start them; each prints lines "<key> <value>"):
//   --bare          the bare window; "frame <rss kB>" at its first frame.
//   --ours          the interface; "frame <rss kB>" at the main window's first
//                   frame, "populated <rss kB>" at the first frame after the
//                   200 connections arrived, then quits.
//   --ours-frame    the interface, ending the process at the main window's
//                   first frame (for a profiler: only the start is counted).
//   --ours-push S   as --ours, then S seconds of pushed states with, every
//                   2 s, "rss <kB>", "heap <kB>" (what malloc has handed out
//                   and not had back) and "objects <n>" (live QObjects); at
//                   the end "pushes <n>", "states <n>" (states received) and
//                   "cpu_ms <n>" (CPU time used while pushing). With
//                   PELORIN_BENCH_GC set, the QML engine collects its garbage
//                   before each sample.
//   --ours-push-live S  as --ours-push, but the process ends at the end of
//                   the pushes without taking the window down (for a heap
//                   profiler: what it finds unfreed was live at the end).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ui/agent_link/agent_client.h"
#include "ui/shell/app_controller.h"
#include "ui/shell/application.h"
#include "ui/shell/ui_options.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/private_user_folders.h"

namespace {

using pelorin::ui::AgentClient;
using pelorin::ui::AppController;

constexpr int kPushIntervalMs = 200;
constexpr int kSampleIntervalMs = 2000;
constexpr int kPushSeconds = 60;
constexpr double kRssAimMegabytes = 150;
constexpr int kTurns = 9;

// The resident set of this process in kB (0 when unknown).
long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return 0;
}

// The bytes malloc has handed out and not had back, in kB (what the heap
// holds, whatever the resident set keeps of freed pages).
long heapInUseKilobytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Live QObjects, counted through Qt's object hooks (the ones debugging
// tools use), chained to any hook already set.
std::atomic<long> liveObjects{0};
quintptr previousAddHook = 0;
quintptr previousRemoveHook = 0;

}  // namespace
QT_BEGIN_NAMESPACE
extern Q_DECL_IMPORT quintptr qtHookData[];
QT_END_NAMESPACE
namespace {

void countObjects() {
  constexpr int kAddQObject = 3;
  constexpr int kRemoveQObject = 4;
  using Hook = void (*)(QObject*);
  previousAddHook = qtHookData[kAddQObject];
  previousRemoveHook = qtHookData[kRemoveQObject];
  qtHookData[kAddQObject] = reinterpret_cast<quintptr>(static_cast<Hook>([](QObject* object) {
    liveObjects.fetch_add(1, std::memory_order_relaxed);
    if (previousAddHook) reinterpret_cast<Hook>(previousAddHook)(object);
  }));
  qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(static_cast<Hook>([](QObject* object) {
    liveObjects.fetch_sub(1, std::memory_order_relaxed);
    if (previousRemoveHook) reinterpret_cast<Hook>(previousRemoveHook)(object);
  }));
}

// The CPU time this process has used, in ms.
long processCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void report(const char* key, long value) {
  std::printf("%s %ld\n", key, value);
  std::fflush(stdout);
}

// Calls `onFrame` after every frame of the first Quick window shown.
class FirstWindowWatch : public QObject {
 public:
  explicit FirstWindowWatch(std::function<void(QQuickWindow*)> onFrame)
      : onFrame_(std::move(onFrame)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !window_) {
      if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
        window_ = window;
        qApp->removeEventFilter(this);
        connect(window, &QQuickWindow::frameSwapped, this, [this] { onFrame_(window_); });
      }
    }
    return false;
  }

 private:
  std::function<void(QQuickWindow*)> onFrame_;
  QQuickWindow* window_ = nullptr;
};

int runBare(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  bool reported = false;
  FirstWindowWatch watch([&](QQuickWindow*) {
    if (reported) return;
    reported = true;
    report("frame", residentKilobytes());
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
  });
  engine.loadData("import QtQuick\nWindow { width: 920; height: 640; visible: true }\n");
  if (engine.rootObjects().isEmpty()) return 1;
  return app.exec();
}

// A copy of `state` with one connection switched over and the traffic
// figures of the connected ones changed, as a running agent pushes them.
QVariantMap changedState(const QVariantMap& state, int push) {
  QVariantMap next = state;
  QVariantList rows = state.value(QStringLiteral("rows")).toList();
  if (rows.isEmpty()) return next;
  for (int i = 0; i < rows.size(); ++i) {
    QVariantMap row = rows[i].toMap();
    if (i == push % rows.size()) {
      const bool on = !row.value(QStringLiteral("isOn")).toBool();
      row[QStringLiteral("isOn")] = on;
      row[QStringLiteral("status")] = on ? "connected" : "disconnected";
      row[QStringLiteral("statusText")] = on ? "Подключено" : "Отключено";
      row[QStringLiteral("tone")] = on ? "good" : "idle";
    }
    if (row.value(QStringLiteral("isOn")).toBool()) {
      row[QStringLiteral("metrics")] =
          QStringLiteral("↓ %1 МБ ↑ %2 КБ").arg(push % 1000).arg((push * 7 + i) % 1000);
    }
    rows[i] = row;
  }
  next[QStringLiteral("rows")] = rows;
  return next;
}

// How far an interface run goes: to its first frame, to the first frame
// showing the agent's state, or on through pushed states for some seconds.
struct OursRun {
  bool quitAtFirstFrame = false;
  int pushSeconds = 0;
  // Ends the process when the pushes end, without taking the window down:
  // what a heap profiler then finds unfreed is what was live at the end.
  bool exitWithoutTeardown = false;
};

int runOurs(int argc, char** argv, OursRun how) {
  const int pushSeconds = how.pushSeconds;
  // Only runs that push count objects: the start's figures stay as they were.
  if (pushSeconds > 0) countObjects();
  // Settings and runtime files of this run only.
  pelorin::testlab::PrivateUserFolders folders;
  // No tray host here: the window opens at once.
  qputenv("PELORIN_TRAY_WAIT_MS", "0");
  qputenv("PELORIN_NO_UPDATES", "1");

  QApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("pelorin-ui"));
  QGuiApplication::setOrganizationName(QStringLiteral("Pelorin"));
  pelorin::testlab::FakeAgent agent(QJsonObject{{"fixture", "connections200"}});
  pelorin::ui::UiOptions options;
  options.agentPath = agent.program();
  options.agentArgs = agent.arguments();
  options.resolvedLanguage = QStringLiteral("ru");
  pelorin::ui::Application application(&app, options);

  const auto rowCount = [] {
    AgentClient* client = AgentClient::instance();
    return client ? client->state().value(QStringLiteral("rows")).toList().size() : 0;
  };
  bool framed = false;
  bool stateArrived = false;
  bool populated = false;
  QTimer pushes;
  QTimer samples;
  int pushCount = 0;
  int statesSeen = 0;
  long cpuAtFirstPush = 0;
  QVariantMap baseState;
  QQuickWindow* shownWindow = nullptr;
  const bool collectGarbage = qEnvironmentVariableIsSet("PELORIN_BENCH_GC");
  const auto finish = [&] {
    pushes.stop();
    samples.stop();
    report("pushes", pushCount);
    report("states", statesSeen);
    report("cpu_ms", processCpuMilliseconds() - cpuAtFirstPush);
    if (how.exitWithoutTeardown) std::exit(0);
    AppController::instance()->quitUi();
  };
  const auto startPushes = [&] {
    if (pushSeconds <= 0) {
      AppController::instance()->quitUi();
      return;
    }
    baseState = AgentClient::instance()->state();
    cpuAtFirstPush = processCpuMilliseconds();
    QObject::connect(&pushes, &QTimer::timeout, [&] {
      baseState = changedState(baseState, pushCount++);
      AgentClient::instance()->request(QStringLiteral("fake.state"),
                                       {{QStringLiteral("state"), baseState}}, nullptr);
    });
    QObject::connect(&samples, &QTimer::timeout, [&] {
      if (collectGarbage && shownWindow) {
        if (QQmlEngine* engine = qmlEngine(shownWindow)) engine->collectGarbage();
      }
      report("rss", residentKilobytes());
      report("heap", heapInUseKilobytes());
      report("objects", liveObjects.load());
    });
    pushes.start(kPushIntervalMs);
    samples.start(kSampleIntervalMs);
    QTimer::singleShot(pushSeconds * 1000, &app, finish);
  };

  FirstWindowWatch watch([&](QQuickWindow* window) {
    if (!framed) {
      framed = true;
      shownWindow = window;
      report("frame", residentKilobytes());
      // Ends at once, so that a profiler counts the start alone; the fake
      // agent ends when its input closes.
      if (how.quitAtFirstFrame) std::_Exit(0);
    }
    if (stateArrived && !populated) {
      populated = true;
      report("populated", residentKilobytes());
      QTimer::singleShot(0, &app, startPushes);
    }
  });
  // Counted once the state is in: the next frame drawn shows it.
  QTimer::singleShot(0, &app, [&] {
    QObject::connect(AgentClient::instance(), &AgentClient::stateChanged, &app, [&] {
      ++statesSeen;
      if (rowCount() >= 200) stateArrived = true;
    });
  });
  // A run that never shows the state ends all the same.
  QTimer::singleShot(30000 + pushSeconds * 1000, &app, [&] {
    if (!populated) AppController::instance()->quitUi();
  });
  return application.run();
}

// One child run: the arrival time of each reported line since the start, in
// ms, and its value.
struct ChildRun {
  QMap<QString, double> at;
  QMap<QString, long> value;
  std::vector<long> rss;
  std::vector<long> heap;
  std::vector<long> objects;
  long pushes = 0;
  long states = 0;
  long cpuMilliseconds = 0;
  // How the child ended when it did not end well ("signal 6", "status 1",
  // "no end in time"); empty when it ended with status 0.
  std::string ending;
};

// What a failed row says of its child: the reason, and how the child ended
// when that was not well.
std::string childFailure(const std::string& reason, const ChildRun& run) {
  return run.ending.empty() ? reason : reason + " (the child ended: " + run.ending + ")";
}

// A child that gave its figures and then did not end well (a crash while
// the window closes) leaves the figures standing, but is counted in the
// row and named in the log, so that it is seen.
int endedBadly(const char* mode, const ChildRun& run) {
  if (run.ending.empty()) return 0;
  std::fprintf(stderr, "window_start_bench: a %s child ended badly after its figures: %s\n", mode,
               run.ending.c_str());
  return 1;
}

ChildRun runChild(const QStringList& arguments) {
  ChildRun run;
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer elapsed;
  elapsed.start();
  child.start(QCoreApplication::applicationFilePath(), arguments);
  QByteArray pending;
  while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
    if (!child.waitForReadyRead(120000) && child.bytesAvailable() == 0) break;
    const double now = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    pending += child.readAllStandardOutput();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QList<QByteArray> parts = pending.left(end).split(' ');
      pending.remove(0, end + 1);
      if (parts.size() != 2) continue;
      const QString key = QString::fromLatin1(parts[0]);
      const long value = parts[1].toLong();
      if (key == QLatin1String("rss")) {
        run.rss.push_back(value);
      } else if (key == QLatin1String("heap")) {
        run.heap.push_back(value);
      } else if (key == QLatin1String("objects")) {
        run.objects.push_back(value);
      } else if (key == QLatin1String("pushes")) {
        run.pushes = value;
      } else if (key == QLatin1String("states")) {
        run.states = value;
      } else if (key == QLatin1String("cpu_ms")) {
        run.cpuMilliseconds = value;
      } else if (!run.at.contains(key)) {
        run.at[key] = now;
        run.value[key] = value;
      }
    }
  }
  if (child.state() != QProcess::NotRunning && !child.waitForFinished(20000)) {
    child.kill();
    child.waitForFinished();
    run.ending = "no end in time";
  } else if (child.exitStatus() == QProcess::CrashExit) {
    run.ending = "signal " + std::to_string(child.exitCode());
  } else if (child.exitCode() != 0) {
    run.ending = "status " + std::to_string(child.exitCode());
  }
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double megabytes(long kilobytes) {
  return static_cast<double>(kilobytes) / 1024.0;
}

// Turns of a bare start and ours; the benchmark's time is ours alone.
void BM_ColdStartToFirstFrame(benchmark::State& state) {
  std::vector<double> bare, ours, populated, bareRss, oursRss, populatedRss;
  int childrenEndedBadly = 0;
  for (auto _ : state) {
    const ChildRun reference = runChild({QStringLiteral("--bare")});
    const ChildRun run = runChild({QStringLiteral("--ours")});
    if (!reference.at.contains("frame") || !run.at.contains("frame") ||
        !run.at.contains("populated")) {
      const std::string failure = childFailure("a child gave no first frame",
                                               reference.at.contains("frame") ? run : reference);
      state.SkipWithError(failure.c_str());
      return;
    }
    childrenEndedBadly += endedBadly("bare", reference) + endedBadly("ours", run);
    bare.push_back(reference.at["frame"]);
    bareRss.push_back(megabytes(reference.value["frame"]));
    ours.push_back(run.at["frame"]);
    oursRss.push_back(megabytes(run.value["frame"]));
    populated.push_back(run.at["populated"]);
    populatedRss.push_back(megabytes(run.value["populated"]));
    state.SetIterationTime(run.at["frame"] / 1000.0);
  }
  state.counters["bare_ms"] = median(bare);
  state.counters["ours_ms"] = median(ours);
  state.counters["times_bare"] = median(ours) / median(bare);
  state.counters["ours_populated_ms"] = median(populated);
  state.counters["times_bare_populated"] = median(populated) / median(bare);
  state.counters["bare_rss_mb"] = median(bareRss);
  state.counters["ours_rss_mb"] = median(oursRss);
  state.counters["ours_populated_rss_mb"] = median(populatedRss);
  state.counters["children_ended_badly"] = childrenEndedBadly;
}
BENCHMARK(BM_ColdStartToFirstFrame)
    ->Iterations(kTurns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The mean of the samples taken in the `seconds` of pushes up to `untilSecond`
// (sample i is taken 2 * (i + 1) s after the first push); 0 when there are
// none.
double meanOfSamples(const std::vector<long>& samples, int untilSecond, int seconds) {
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const int at = static_cast<int>(i + 1) * kSampleIntervalMs / 1000;
    if (at > untilSecond - seconds && at <= untilSecond) {
      sum += static_cast<double>(samples[i]);
      ++count;
    }
  }
  return count ? sum / count : 0;
}

// How much the samples rose over the second half of the pushes: the mean of
// the last 10 s less the mean of the 10 s up to half-way (single samples
// swing by some 0.3 MB as the script engine's heap fills and is collected).
double secondHalfGrowth(const std::vector<long>& samples) {
  constexpr int kWindowSeconds = 10;
  return meanOfSamples(samples, kPushSeconds, kWindowSeconds) -
         meanOfSamples(samples, kPushSeconds / 2, kWindowSeconds);
}

// Resident memory at the first frame and while the agent pushes a changed
// state every 200 ms, sampled every 2 s, beside the aim of 150 MB. The
// growth over the second half of the pushes, with that of the heap malloc
// hands out and of the number of live QObjects, shows whether memory still
// grows once the start has settled. In 60 s the resident set is not quite
// settled: runs of 5 to 20 minutes rise by some 0.3 to 0.45 MB over the
// second half of the first minute, then hold (means of 10 s apart by 30 s
// within 0.1 MB) at about 86.5 MB. Over the second half of a 60 s run the
// heap rises by at most 0.2 MB and the object count moves by a few objects
// (timers of calls in flight). A leak of one delegate, binding or timer per
// state shows as some 150 objects, a leak of the states' data as a heap
// growth of megabytes.
void BM_MemoryUnderPushedStates(benchmark::State& state) {
  for (auto _ : state) {
    const ChildRun run = runChild({QStringLiteral("--ours-push"), QString::number(kPushSeconds)});
    if (!run.value.contains("frame") || run.rss.empty() || run.heap.empty() ||
        run.objects.empty()) {
      const std::string failure = childFailure("the interface gave no memory samples", run);
      state.SkipWithError(failure.c_str());
      return;
    }
    state.counters["children_ended_badly"] = endedBadly("pushed", run);
    state.counters["rss_aim_mb"] = kRssAimMegabytes;
    state.counters["rss_first_frame_mb"] = megabytes(run.value["frame"]);
    state.counters["rss_populated_mb"] = megabytes(run.value["populated"]);
    state.counters["rss_push_first_mb"] = megabytes(run.rss.front());
    state.counters["rss_push_last_mb"] = megabytes(run.rss.back());
    state.counters["rss_push_max_mb"] =
        megabytes(*std::max_element(run.rss.begin(), run.rss.end()));
    state.counters["rss_growth_30s_to_60s_mb"] = secondHalfGrowth(run.rss) / 1024.0;
    state.counters["heap_push_last_mb"] = megabytes(run.heap.back());
    state.counters["heap_growth_30s_to_60s_mb"] = secondHalfGrowth(run.heap) / 1024.0;
    state.counters["objects_push_last"] = static_cast<double>(run.objects.back());
    state.counters["objects_growth_30s_to_60s"] = secondHalfGrowth(run.objects);
    state.counters["pushes"] = static_cast<double>(run.pushes);
    state.counters["states_received"] = static_cast<double>(run.states);
    // The interface's CPU time per pushed state (a push every 200 ms that
    // costs more than that makes the pushes fall behind).
    state.counters["cpu_ms_per_push"] =
        static_cast<double>(run.cpuMilliseconds) / static_cast<double>(qMax(1L, run.pushes));
    state.counters["push_seconds"] = kPushSeconds;
  }
}
BENCHMARK(BM_MemoryUnderPushedStates)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  if (mode == "--bare") return runBare(argc, argv);
  if (mode == "--ours") return runOurs(argc, argv, {});
  if (mode == "--ours-frame") return runOurs(argc, argv, {.quitAtFirstFrame = true});
  if (mode == "--ours-push" || mode == "--ours-push-live") {
    return runOurs(argc, argv,
                   {.pushSeconds = argc > 2 ? std::atoi(argv[2]) : kPushSeconds,
                    .exitWithoutTeardown = mode == "--ours-push-live"});
  }
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
