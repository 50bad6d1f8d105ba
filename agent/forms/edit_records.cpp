/*
 * Turns the form records into JSON and back, with one toJSON and fromJSON pair per record. Both
 * sides spell the keys out themselves, so a key renamed or added on one side has to change on the
 * other. The larger records nest the smaller ones, and the dates format given at the top is handed
 * down to them. A reader fails as a whole on the first member it cannot accept, so a caller gets a
 * complete record or none.
 */
#include "agent/forms/edit_records.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue ProfileDraftInfo::toJSON(JSONDates dates) const {
  JSONValue object{{"profile", profile.toJSON(dates)},
                   {"password", password},
                   {"addressesText", addressesText},
                   {"domainsText", domainsText},
                   {"trustedCertificatesText", trustedCertificatesText},
                   {"secretsUnavailable", secretsUnavailable},
                   {"isNew", isNew}};
  // An unset `synced` leaves the key out instead of writing null, so false and unset stay apart.
  setIfPresent(object, "synced", synced, dates);
  return object;
}

ProfileDraftInfo ProfileDraftInfo::fromJSON(const JSONReader& reader) {
  ProfileDraftInfo info;
  info.profile = reader.require<InternalProfile>("profile");
  // A required member must be there, not null and of its type; an empty text is fine. This one
  // nests, so a bad id inside the profile refuses the whole draft.
  info.password = reader.require<std::string>("password");
  info.addressesText = reader.require<std::string>("addressesText");
  info.domainsText = reader.require<std::string>("domainsText");
  info.trustedCertificatesText = reader.require<std::string>("trustedCertificatesText");
  info.secretsUnavailable = reader.require<bool>("secretsUnavailable");
  info.isNew = reader.require<bool>("isNew");
  info.synced = reader.optional<bool>("synced");
  return info;
}

JSONValue ExitDraftInfo::toJSON(JSONDates dates) const {
  JSONValue object{{"profile", profile.toJSON(dates)},
                   {"privateKey", privateKey},
                   {"presharedKey", presharedKey},
                   {"dnsText", dnsText},
                   {"secretsUnavailable", secretsUnavailable},
                   {"isNew", isNew},
                   {"lacksOwnKey", lacksOwnKey},
                   {"maskHint", maskHint}};
  // These four keys appear only when their values are set, while `lacksOwnKey` and `maskHint`
  // above go out even as false and an empty text.
  setIfPresent(object, "publicKey", publicKey, dates);
  setIfPresent(object, "scriptNote", scriptNote, dates);
  setIfPresent(object, "needsVPSNote", needsVPSNote, dates);
  setIfPresent(object, "synced", synced, dates);
  return object;
}

ExitDraftInfo ExitDraftInfo::fromJSON(const JSONReader& reader) {
  ExitDraftInfo info;
  info.profile = reader.require<ExitProfile>("profile");
  info.privateKey = reader.require<std::string>("privateKey");
  info.presharedKey = reader.require<std::string>("presharedKey");
  info.dnsText = reader.require<std::string>("dnsText");
  info.secretsUnavailable = reader.require<bool>("secretsUnavailable");
  info.isNew = reader.require<bool>("isNew");
  info.publicKey = reader.optional<std::string>("publicKey");
  info.scriptNote = reader.optional<std::string>("scriptNote");
  // A missing or null value gives the default here, but one of the wrong type, such as the text
  // "true", still fails.
  info.lacksOwnKey = reader.get<bool>("lacksOwnKey", false);
  info.needsVPSNote = reader.optional<std::string>("needsVPSNote");
  info.maskHint = reader.get<std::string>("maskHint", "");
  info.synced = reader.optional<bool>("synced");
  return info;
}

// Both members are plain texts, so the dates format goes unused; the parameter keeps the signature
// of the other records.
JSONValue DirectListDraftInfo::toJSON(JSONDates) const {
  return JSONValue{{"addressesText", addressesText}, {"domainsText", domainsText}};
}

DirectListDraftInfo DirectListDraftInfo::fromJSON(const JSONReader& reader) {
  DirectListDraftInfo info;
  info.addressesText = reader.require<std::string>("addressesText");
  info.domainsText = reader.require<std::string>("domainsText");
  return info;
}

JSONValue IssueInfo::toJSON(JSONDates) const {
  return JSONValue{{"field", field}, {"message", message}};
}

IssueInfo IssueInfo::fromJSON(const JSONReader& reader) {
  IssueInfo info;
  info.field = reader.require<std::string>("field");
  info.message = reader.require<std::string>("message");
  return info;
}

JSONValue EditState::toJSON(JSONDates dates) const {
  JSONValue object{{"target", target.toJSON(dates)},
                   {"isDirty", isDirty},
                   {"issues", encodeJSON(issues, dates)},
                   {"attempted", attempted},
                   {"saving", saving},
                   {"justSaved", justSaved},
                   {"notes", encodeJSON(notes, dates)}};
  // Whichever drafts are set are written; with a direct list target and only its draft set,
  // `profile` and `exit` are missing from the object.
  setIfPresent(object, "profile", profile, dates);
  setIfPresent(object, "exit", exit, dates);
  setIfPresent(object, "directList", directList, dates);
  setIfPresent(object, "failure", failure, dates);
  setIfPresent(object, "importedFrom", importedFrom, dates);
  setIfPresent(object, "importSummary", importSummary, dates);
  return object;
}

EditState EditState::fromJSON(const JSONReader& reader) {
  EditState state;
  state.target = reader.require<EditTarget>("target");
  state.profile = reader.optional<ProfileDraftInfo>("profile");
  state.exit = reader.optional<ExitDraftInfo>("exit");
  state.directList = reader.optional<DirectListDraftInfo>("directList");
  state.isDirty = reader.require<bool>("isDirty");
  // One unreadable element refuses the list, and with it the whole state.
  state.issues = reader.require<std::vector<IssueInfo>>("issues");
  state.attempted = reader.require<bool>("attempted");
  state.failure = reader.optional<std::string>("failure");
  state.saving = reader.require<bool>("saving");
  state.justSaved = reader.require<bool>("justSaved");
  state.importedFrom = reader.optional<std::string>("importedFrom");
  state.importSummary = reader.optional<std::string>("importSummary");
  state.notes = reader.require<std::vector<std::string>>("notes");
  return state;
}

JSONValue EditUpdateArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"target", target.toJSON(dates)}};
  setIfPresent(object, "profile", profile, dates);
  setIfPresent(object, "exit", exit, dates);
  setIfPresent(object, "directList", directList, dates);
  return object;
}

EditUpdateArgs EditUpdateArgs::fromJSON(const JSONReader& reader) {
  EditUpdateArgs args;
  args.target = reader.require<EditTarget>("target");
  // A draft of a kind the target does not call for still has to be readable when present, or the
  // target and the right draft are lost with it.
  args.profile = reader.optional<ProfileDraftInfo>("profile");
  args.exit = reader.optional<ExitDraftInfo>("exit");
  args.directList = reader.optional<DirectListDraftInfo>("directList");
  return args;
}

JSONValue SaveReply::toJSON(JSONDates dates) const {
  JSONValue object{{"outcome", outcome}};
  setIfPresent(object, "message", message, dates);
  setIfPresent(object, "edit", edit, dates);
  return object;
}

SaveReply SaveReply::fromJSON(const JSONReader& reader) {
  SaveReply reply;
  // Any text is taken, not only the three known outcomes, so a caller comparing it has to expect
  // others.
  reply.outcome = reader.require<std::string>("outcome");
  reply.message = reader.optional<std::string>("message");
  reply.edit = reader.optional<EditState>("edit");
  return reply;
}

}  // namespace pelorin
