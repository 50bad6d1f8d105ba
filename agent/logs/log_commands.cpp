#include "agent/logs/log_commands.h"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/protocol/agent_failure.h"
#include "core/log/log_files.h"
#include "core/log/log_reading.h"
#include "core/text/l10n.h"

namespace pelorin::LogCommands {

namespace {

// What a log that was never written and has no copy reads as.
const char* const kNoFilesSignature = "-|-";

}  // namespace

namespace {

// What logs.watchdog answers, handed over at once while the bytes read are
// still there: the records as views and the signature.
void readWatchdogLog(
    const std::string& logDirectory, const WatchdogLogArgs& args,
    const std::function<void(std::span<const WatchdogRecordView>, std::string_view)>& take) {
  if (logDirectory.empty()) {
    take({}, kNoFilesSignature);
    return;
  }
  // The signature is taken first: a write that lands during the read
  // changes the next signature, so the client reads again.
  const std::string signature = LogReading::signature(LogFiles::watchdogLog(logDirectory));
  const WatchdogFilter filter{args.profileID, args.failuresOnly, args.clearedAt};
  LogReading::readWatchdogRecords(
      logDirectory, filter, LogLimit::effective(args.limit),
      [&](std::span<const WatchdogRecordView> records) { take(records, signature); });
}

}  // namespace

WatchdogLogReply watchdogLog(const std::string& logDirectory, const WatchdogLogArgs& args) {
  WatchdogLogReply reply;
  readWatchdogLog(
      logDirectory, args,
      [&reply](std::span<const WatchdogRecordView> records, std::string_view signature) {
        reply.records.reserve(records.size());
        for (const WatchdogRecordView& record : records)
          reply.records.push_back(WatchdogRecordInfo::from(record));
        reply.signature = signature;
      });
  return reply;
}

std::string watchdogLogJSON(const std::string& logDirectory, const WatchdogLogArgs& args) {
  std::string text;
  readWatchdogLog(logDirectory, args,
                  [&text](std::span<const WatchdogRecordView> records, std::string_view signature) {
                    text = WatchdogLogReply::compactJSON(records, signature);
                  });
  return text;
}

void keepFreedMemoryForReuse() {
  constexpr int kHeapBlockBytes = 16 * 1024 * 1024;
  constexpr int kKeptFreeBytes = 32 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

ConnectionLogReply connectionLog(const std::string& logDirectory,
                                 const PelorinConfiguration& configuration,
                                 const ConnectionLogArgs& args) {
  if (!configuration.kindOf(args.id)) {
    throw AgentFailure(AgentErrorCode::notFound, tr("Подключение не найдено"));
  }
  ConnectionLogReply reply;
  if (logDirectory.empty()) {
    reply.signature = kNoFilesSignature;
    return reply;
  }
  reply.signature = LogReading::signature(LogFiles::connectionLog(logDirectory, args.id));
  for (ConnectionLogLine& line : LogReading::connectionLines(
           args.id, logDirectory, LogLimit::effective(args.limit), args.clearedAt)) {
    reply.lines.push_back(ConnectionLogLineInfo::from(std::move(line)));
  }
  return reply;
}

}  // namespace pelorin::LogCommands
