// logs.watchdog with the largest limit over a full watchdog log and its full
// rotated copy, against reading the same bytes (the last MiB of each file)
// and splitting them into lines: selecting, parsing and copying the records
// should cost at most about three bare reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "agent/logs/log_commands.h"
#include "core/log/log_files.h"
#include "core/log/log_reading.h"

namespace pelorin {
namespace {

// A log folder with a watchdog log at its rotation size (2 MiB) and a full
// rotated copy, records of three connections with a failure now and then.
class FullLogs {
 public:
  FullLogs() {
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

// The last `window` bytes of a file split at line feeds: the least any log
// reader has to do.
std::size_t readAndSplit(const std::string& path, off_t window) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return 0;
  const off_t size = ::lseek(handle, 0, SEEK_END);
  const off_t start = size > window ? size - window : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  const ssize_t count = ::pread(handle, bytes.data(), bytes.size(), start);
  ::close(handle);
  if (count < 0) return 0;
  bytes.resize(static_cast<std::size_t>(count));
  std::vector<std::string> lines;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return lines.size();
}

void BM_WatchdogLogLimit10000(benchmark::State& state) {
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

void BM_ReadAndSplitTheSameBytes(benchmark::State& state) {
  const FullLogs logs;
  const std::string log = LogFiles::watchdogLog(logs.folder());
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = readAndSplit(log, LogReading::kMaxReadBytes) +
            readAndSplit(log + ".1", LogReading::kMaxReadBytes);
    benchmark::DoNotOptimize(lines);
  }
  state.SetLabel(std::to_string(lines) + " lines");
}

BENCHMARK(BM_WatchdogLogLimit10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndSplitTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
