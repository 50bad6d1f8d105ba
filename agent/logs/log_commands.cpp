#include "agent/logs/log_commands.h"

#include <algorithm>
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
  const std::size_t limit = LogLimit::effective(args.limit);
  // The texts are copied once, from the bytes read straight into the reply,
  // whose room is made at once: a reply that grows step by step leaves the
  // allocator large blocks to hand back and fetch again on every poll.
  reply.records.reserve(limit);
  LogReading::readWatchdogRecords(logDirectory, filter, limit,
                                  [&reply](const WatchdogRecordView& record) {
                                    reply.records.push_back(WatchdogRecordInfo::from(record));
                                  });
  std::reverse(reply.records.begin(), reply.records.end());  // oldest first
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
