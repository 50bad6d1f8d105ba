#include "agent/protocol/log_records.h"

#include <algorithm>
#include <utility>

#include "core/json/json_writer.h"

namespace pelorin {

std::size_t LogLimit::effective(std::optional<std::int64_t> requested) {
  if (!requested) return static_cast<std::size_t>(kDefault);
  return static_cast<std::size_t>(std::clamp(*requested, kMin, kMax));
}

WatchdogRecordInfo WatchdogRecordInfo::from(const WatchdogRecordView& record) {
  return {record.time,
          record.ok,
          record.profileID,
          std::string(record.profileName),
          std::string(record.check),
          std::string(record.result),
          std::string(record.action)};
}

JSONValue WatchdogRecordInfo::toJSON(JSONDates dates) const {
  JSONValue object{{"action", action}, {"check", check},
                   {"ok", ok},         {"profileName", profileName},
                   {"result", result}, {"time", encodeJSONTime(time, dates)}};
  setIfPresent(object, "profileID", profileID, dates);
  return object;
}

WatchdogRecordInfo WatchdogRecordInfo::fromJSON(const JSONReader& reader) {
  WatchdogRecordInfo info;
  info.time = reader.require<TimePoint>("time");
  info.ok = reader.require<bool>("ok");
  info.profileID = reader.optional<UUID>("profileID");
  info.profileName = reader.require<std::string>("profileName");
  info.check = reader.require<std::string>("check");
  info.result = reader.require<std::string>("result");
  info.action = reader.require<std::string>("action");
  return info;
}

JSONValue WatchdogLogReply::toJSON(JSONDates dates) const {
  return JSONValue{{"records", encodeJSON(records, dates)}, {"signature", signature}};
}

WatchdogLogReply WatchdogLogReply::fromJSON(const JSONReader& reader) {
  WatchdogLogReply reply;
  reply.records = reader.require<std::vector<WatchdogRecordInfo>>("records");
  reply.signature = reader.require<std::string>("signature");
  return reply;
}

ConnectionLogLineInfo ConnectionLogLineInfo::from(ConnectionLogLine line) {
  return {line.time, std::move(line.text)};
}

JSONValue ConnectionLogLineInfo::toJSON(JSONDates dates) const {
  JSONValue object{{"text", text}};
  setIfPresent(object, "time", time, dates);
  return object;
}

ConnectionLogLineInfo ConnectionLogLineInfo::fromJSON(const JSONReader& reader) {
  ConnectionLogLineInfo info;
  info.time = reader.optional<TimePoint>("time");
  info.text = reader.require<std::string>("text");
  return info;
}

JSONValue ConnectionLogReply::toJSON(JSONDates dates) const {
  return JSONValue{{"lines", encodeJSON(lines, dates)}, {"signature", signature}};
}

ConnectionLogReply ConnectionLogReply::fromJSON(const JSONReader& reader) {
  ConnectionLogReply reply;
  reply.lines = reader.require<std::vector<ConnectionLogLineInfo>>("lines");
  reply.signature = reader.require<std::string>("signature");
  return reply;
}

}  // namespace pelorin
