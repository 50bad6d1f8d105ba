/*
 * Turns watchdog and connection log entries into reply records and those records into JSON and
 * back, and brings a requested entry count into its bounds. A watchdog reply has two ways out:
 * through records and toJSON, or straight from views with compactJSON, which skips both the copies
 * and the document. The two must give the same text, so a key added, renamed or reordered in one
 * has to change in the other too.
 */
#include "agent/protocol/log_records.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/json_text.h"
#include "core/json/json_writer.h"

namespace pelorin {

std::size_t LogLimit::effective(std::optional<std::int64_t> requested) {
  if (!requested) return static_cast<std::size_t>(kDefault);
  // For example, -5 becomes 1, 20 stays 20 and 50000 becomes 10000. Clamping before the cast
  // matters, as a negative value cast to an unsigned type would turn into a huge limit.
  return static_cast<std::size_t>(std::clamp(*requested, kMin, kMax));
}

// The texts are copied into strings of their own, so the result may outlive the buffer the views
// point into.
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

namespace {

// The texts of the connection ids of the last records, as a log interleaves
// a few connections: each is written out once per reply.
class IDTexts {
 public:
  // Looks the id up among the remembered ones and, on a miss, overwrites the slot filled longest
  // ago, whether or not it was used since. The returned view points into that slot and lasts until
  // the slot is reused, so it should be consumed before the next call.
  std::string_view text(const UUID& id) {
    for (const Known& known : known_) {
      // An empty text marks a slot not filled yet; without this test a default id in an unused
      // slot could match and yield no text.
      if (!known.text.empty() && known.id == id) return known.text;
    }
    Known& slot = known_[next_];
    next_ = (next_ + 1) % known_.size();
    slot.id = id;
    // Clearing first is needed because appendText adds to what the string already holds.
    slot.text.clear();
    id.appendText(slot.text);
    return slot.text;
  }

 private:
  struct Known {
    UUID id;
    std::string text;
  };
  std::array<Known, 4> known_;
  std::size_t next_ = 0;
};

}  // namespace

std::string WatchdogLogReply::compactJSON(std::span<const WatchdogRecordView> records,
                                          std::string_view signature) {
  // Keys in the order the writer sorts them; what every record has around
  // its texts.
  static constexpr std::string_view kAction = "{\"action\":";
  static constexpr std::string_view kCheck = ",\"check\":";
  static constexpr std::string_view kPassed = ",\"ok\":true";
  static constexpr std::string_view kFailed = ",\"ok\":false";
  static constexpr std::string_view kProfileID = ",\"profileID\":";
  static constexpr std::string_view kProfileName = ",\"profileName\":";
  static constexpr std::string_view kResult = ",\"result\":";
  static constexpr std::string_view kTime = ",\"time\":";
  // The most a record takes besides its texts: 38 is a UUID's 36 characters and two quotes, 4 * 2
  // the quotes of the four texts, 20 the room for the time, and 2 the closing brace and the comma.
  // With the longer "false" counted, this comes to 144 bytes.
  static constexpr std::size_t kRecordBytes = kAction.size() + kCheck.size() + kFailed.size() +
                                              kProfileID.size() + 38 + kProfileName.size() +
                                              kResult.size() + kTime.size() + 4 * 2 + 20 + 2;
  static constexpr std::string_view kHead = "{\"records\":[";
  static constexpr std::string_view kSignature = "],\"signature\":";

  std::size_t textBytes = 0;
  for (const WatchdogRecordView& record : records) {
    textBytes += record.profileName.size() + record.check.size() + record.result.size() +
                 record.action.size();
  }
  // Escapes are rare ("/" in a check's text now and then): a little room
  // for them, and for the framing a reply line puts around the record.
  const std::size_t bytes = kHead.size() + kSignature.size() + signature.size() + 2 +
                            records.size() * kRecordBytes + textBytes;
  // The reserve grows with the reply: 3200 estimated bytes ask for 3200 + 100 + 64 = 3364.
  CompactJSONWriter text(bytes + bytes / 32 + 64);
  IDTexts ids;
  text.raw(kHead);
  for (std::size_t index = 0; index < records.size(); ++index) {
    const WatchdogRecordView& record = records[index];
    // The comma goes before each record but the first, so an empty span gives "[]" and no comma is
    // left at the end.
    if (index != 0) text.raw(',');
    text.raw(kAction);
    text.string(record.action);
    text.raw(kCheck);
    text.string(record.check);
    text.raw(record.ok ? kPassed : kFailed);
    // Without an id the key is left out, just as setIfPresent does in the record's toJSON.
    if (record.profileID) {
      // Upper-case hex digits and dashes: nothing in them to escape.
      text.raw(kProfileID);
      text.raw('"');
      text.raw(ids.text(*record.profileID));
      text.raw('"');
    }
    text.raw(kProfileName);
    text.string(record.profileName);
    text.raw(kResult);
    text.string(record.result);
    text.raw(kTime);
    // Seconds since 1970 are fixed here, as there is no JSONDates parameter to choose another
    // form.
    text.number(secondsSince1970(record.time));
    text.raw('}');
  }
  text.raw(kSignature);
  text.string(signature);
  text.raw('}');
  return text.take();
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
  // The line is taken by value, so its text can be moved on instead of copied.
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
