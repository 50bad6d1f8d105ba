#include "agent/logs/log_commands.h"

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
  for (const WatchdogRecord& record :
       LogReading::watchdogRecords(logDirectory, filter, LogLimit::effective(args.limit))) {
    reply.records.push_back(WatchdogRecordInfo::from(record));
  }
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
  for (const ConnectionLogLine& line : LogReading::connectionLines(
           args.id, logDirectory, LogLimit::effective(args.limit), args.clearedAt)) {
    reply.lines.push_back(ConnectionLogLineInfo::from(line));
  }
  return reply;
}

}  // namespace pelorin::LogCommands
