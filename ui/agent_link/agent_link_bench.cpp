// From a state line of the agent to the updated connection models, beside a
// bare parse of the same line (the reference). The state holds 200
// connection rows; one row's metrics change between events, or nothing
// does. Aim: a changed row costs at most 3 times the bare parse, an
// unchanged state at most 1.5 times and no model signal.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <vector>

#include "ui/agent_link/agent_client.h"
#include "ui/agent_link/agent_io.h"

namespace {

using pelorin::ui::AgentClient;
using pelorin::ui::AgentIO;

QByteArray stateLine(int changedRow, int metricsValue) {
  QJsonArray rows;
  for (int i = 0; i < 200; ++i) {
    rows.append(QJsonObject{
        {"id", QStringLiteral("A1B2C3D4-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
        {"kind", i % 3 == 0 ? "exit" : "internal"},
        {"title", QStringLiteral("Подключение %1").arg(i)},
        {"isOn", i % 2 == 0},
        {"status", "connected"},
        {"statusText", "Подключено"},
        {"tone", "good"},
        {"metrics", QStringLiteral("1 ч %1 мин · 23 мс").arg(i == changedRow ? metricsValue : 0)},
        {"gatewaySilent", false}});
  }
  const QJsonObject data{{"rows", rows},
                         {"badge", "3"},
                         {"connectedCount", 3},
                         {"headline", "Подключено: 3"},
                         {"link", QJsonObject{{"kind", "ready"}}},
                         {"notices", QJsonArray{}},
                         {"warnings", QJsonArray{}}};
  return QJsonDocument(QJsonObject{{"event", "state"}, {"data", data}})
      .toJson(QJsonDocument::Compact);
}

void BM_BareParse(benchmark::State& state) {
  const QByteArray line = stateLine(57, 1);
  for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(line));
  state.counters["line_KiB"] = line.size() / 1024.0;
}

// Lines alternate between two states, or repeat one, through the channel's
// line handling and the Agent object's merge into its models.
void runPipeline(benchmark::State& state, bool changing) {
  AgentIO io(4194304);
  AgentClient client(nullptr);
  QObject::connect(&io, &AgentIO::stateDelta, &client,
                   [&client](const QVariantMap& changed, const QStringList& removed) {
                     QMetaObject::invokeMethod(&client, "onStateDelta", Qt::DirectConnection,
                                               Q_ARG(QVariantMap, changed),
                                               Q_ARG(QStringList, removed));
                   });
  int modelSignals = 0;
  QObject::connect(client.rows(), &QAbstractItemModel::dataChanged, [&] { ++modelSignals; });
  const QByteArray lines[2] = {stateLine(57, 1), stateLine(57, 2)};
  io.handleLine(lines[changing ? 1 : 0]);
  modelSignals = 0;
  // Each round times a bare parse of the round's line and our handling of it
  // in turns (which goes first alternates), so that both meet the same
  // machine; the medians are compared.
  std::vector<double> bare, handled;
  qint64 count = 0;
  QElapsedTimer timer;
  for (auto _ : state) {
    const QByteArray& line = lines[changing ? count % 2 : 0];
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursNow = (turn == 0) == (count % 2 == 0);
      timer.start();
      if (oursNow) {
        io.handleLine(line);
        handled.push_back(timer.nsecsElapsed() / 1000.0);
      } else {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(line));
        bare.push_back(timer.nsecsElapsed() / 1000.0);
      }
    }
    ++count;
  }
  auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double reference = median(bare);
  const double ours = median(handled);
  state.counters["bare_parse_us"] = reference;
  state.counters["ours_us"] = ours;
  state.counters["times_bare_parse"] = ours / reference;
  state.counters["model_signals_per_line"] =
      double(modelSignals) / qMax<qint64>(1, state.iterations());
}

void BM_LineToModel_OneRowChanged(benchmark::State& state) {
  runPipeline(state, true);
}
void BM_LineToModel_Unchanged(benchmark::State& state) {
  runPipeline(state, false);
}

BENCHMARK(BM_BareParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineToModel_OneRowChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineToModel_Unchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
