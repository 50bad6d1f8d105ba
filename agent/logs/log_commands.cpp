#include "agent/logs/log_commands.h"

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

WatchdogLogReply watchdogLog(const std::string& logDirectory, const WatchdogLogArgs& args) {
  WatchdogLogReply reply;
  if (logDirectory.empty()) {
    reply.signature = kNoFilesSignature;
    return reply;
  }
  // The signature is taken first: a write that lands during the read
  // changes the next signature, so the client reads again.
  reply.signature = LogReading::signature(LogFiles::watchdogLog(logDirectory));
  const WatchdogFilter filter{args.profileID, args.failuresOnly, args.clearedAt};
  // The texts are copied once, from the bytes read straight into the reply.
  LogReading::readWatchdogRecords(logDirectory, filter, LogLimit::effective(args.limit),
                                  [&reply](std::span<const WatchdogRecordView> records) {
                                    reply.records.reserve(records.size());
                                    for (const WatchdogRecordView& record : records) {
                                      reply.records.push_back(WatchdogRecordInfo::from(record));
                                    }
                                  });
  return reply;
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
