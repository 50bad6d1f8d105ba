// logs.watchdog with the largest limit over a full watchdog log and its full
// rotated copy, against reading the same bytes (the last MiB of each file
// and the byte before it) and splitting them into lines and each line into
// the seven fields of a record. The command also checks the text, parses
// the stamps and ids, selects the records and writes the reply's JSON text;
// it aims at no more than three bare reads. The same reply built as a JSON
// document first, as small replies are, is measured beside it. Compare the
// figures after a change to the log reading or the reply; the records read
// in place without a reply show the reading's part.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "agent/logs/log_commands.h"
#include "agent/protocol/agent_framing.h"
#include "core/json/json_text.h"
#include "core/log/log_files.h"
#include "core/log/log_reading.h"

namespace pelorin {
namespace {

// A log folder with a watchdog log at its rotation size (2 MiB) and a full
// rotated copy, records of three connections with a failure now and then.
class FullLogs {
 public:
  FullLogs() {
    // As the agent does at its start: every benchmark here runs with it.
    LogCommands::keepFreedMemoryForReuse();
    folder_ = std::filesystem::temp_directory_path() /
              ("pelorin-log-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    const UUID ids[] = {UUID::random(), UUID::random(), UUID::random()};
    const std::string log = LogFiles::watchdogLog(folder_.string());
    for (const std::string& path : {log + ".1", log}) {
      std::ofstream out(path, std::ios::binary);
      std::int64_t written = 0;
      for (int i = 0; written < 2 * 1024 * 1024; ++i) {
        WatchdogRecord record;
        record.time = fromSecondsSince1970(1714971600.0 + i * 5);
        record.ok = i % 17 != 0;
        record.profileID = ids[i % 3];
        record.profileName = i % 3 == 0 ? "Офис" : "Нидерланды";
        record.check = "Маршрут до сервера WireGuard";
        record.result = record.ok ? "смотрит в физический интерфейс" : "маршрута нет";
        record.action = record.ok ? "—" : "вернуть обходной маршрут, без переподключения";
        const std::string line = record.line() + "\n";
        out << line;
        written += static_cast<std::int64_t>(line.size());
      }
    }
  }
  ~FullLogs() { std::filesystem::remove_all(folder_); }

  std::string folder() const { return folder_.string(); }

 private:
  std::filesystem::path folder_;
};

// The bytes the log reader reads of one file, split at line feeds (empty
// lines left out) and each line at its first six tabs into the seven fields
// of a record, kept as views: the least any reader of these records does.
std::size_t readAndSplit(const std::string& path, off_t window,
                         std::vector<std::string_view>& fields) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return 0;
  const off_t size = ::lseek(handle, 0, SEEK_END);
  const off_t start = size > window ? size - window - 1 : 0;
  const auto bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size - start));
  const ssize_t count = ::pread(handle, bytes.get(), static_cast<std::size_t>(size - start), start);
  ::close(handle);
  if (count < 0) return 0;
  std::string_view rest(bytes.get(), static_cast<std::size_t>(count));
  if (start != 0) rest.remove_prefix(std::min(rest.find('\n') + 1, rest.size()));
  std::size_t lines = 0;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) continue;
    ++lines;
    for (int tabs = 0; tabs < 6; ++tabs) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields.push_back(line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
  }
  benchmark::DoNotOptimize(bytes.get());
  return lines;
}

void BM_WatchdogLogLimit10000(benchmark::State& state) {
  const FullLogs logs;
  WatchdogLogArgs args;
  args.limit = 10000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = LogCommands::watchdogLogJSON(logs.folder(), args);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetLabel(std::to_string(bytes) + " bytes of reply");
}

// The reply as a list of records, each owning its texts (no JSON text).
void BM_WatchdogLogRecords(benchmark::State& state) {
  const FullLogs logs;
  WatchdogLogArgs args;
  args.limit = 10000;
  std::size_t records = 0;
  for (auto _ : state) {
    const WatchdogLogReply reply = LogCommands::watchdogLog(logs.folder(), args);
    records = reply.records.size();
    benchmark::DoNotOptimize(reply);
  }
  state.SetLabel(std::to_string(records) + " records");
}

// The records read in place and selected, without a reply: the reading's
// part of the command.
void BM_WatchdogRecordsInPlace(benchmark::State& state) {
  const FullLogs logs;
  std::size_t records = 0;
  for (auto _ : state) {
    LogReading::readWatchdogRecords(
        logs.folder(), {}, 10000,
        [&records](std::span<const WatchdogRecordView> views) { records = views.size(); });
    benchmark::DoNotOptimize(records);
  }
  state.SetLabel(std::to_string(records) + " records");
}

// The same reply as records, then a JSON document, then its text.
void BM_WatchdogLogAsDocument(benchmark::State& state) {
  const FullLogs logs;
  WatchdogLogArgs args;
  args.limit = 10000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = writeCompactJSON(
        LogCommands::watchdogLog(logs.folder(), args).toJSON(AgentFraming::kDates));
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetLabel(std::to_string(bytes) + " bytes of reply");
}

void BM_ReadAndSplitTheSameBytes(benchmark::State& state) {
  const FullLogs logs;
  const std::string log = LogFiles::watchdogLog(logs.folder());
  std::size_t lines = 0;
  std::size_t fields = 0;
  for (auto _ : state) {
    std::vector<std::string_view> split;
    lines = readAndSplit(log, LogReading::kMaxReadBytes, split) +
            readAndSplit(log + ".1", LogReading::kMaxReadBytes, split);
    fields = split.size();
    benchmark::DoNotOptimize(split.data());
  }
  state.SetLabel(std::to_string(lines) + " lines, " + std::to_string(fields) + " fields");
}

BENCHMARK(BM_WatchdogLogLimit10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchdogRecordsInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchdogLogRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchdogLogAsDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndSplitTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
