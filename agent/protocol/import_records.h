#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/model/edit_target.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

// The reply records of the commands that import connections and export the
// settings. Bad input is no error reply: it comes back in `problem` and
// `problems`. The argument records (ExitImportArgs, PathsArgs, PathArgs)
// live with the other argument records.

namespace pelorin {

struct ExitImportReply {
  std::optional<EditTarget> created;   // the exit form the import opened
  std::optional<std::string> problem;  // why nothing was imported
  bool importedWithoutKey = false;     // the form holds a key pair made here
  std::vector<std::string> directAdditions;

  JSONValue toJSON(JSONDates dates) const;
  static ExitImportReply fromJSON(const JSONReader& reader);
  friend bool operator==(const ExitImportReply&, const ExitImportReply&) = default;
};

struct FortiImportReply {
  std::vector<EditTarget> created;    // one form per imported file, in path order
  std::vector<std::string> problems;  // one text per file not imported

  JSONValue toJSON(JSONDates dates) const;
  static FortiImportReply fromJSON(const JSONReader& reader);
  friend bool operator==(const FortiImportReply&, const FortiImportReply&) = default;
};

struct ExportReply {
  std::string path;  // the settings file written, as the request named it

  JSONValue toJSON(JSONDates dates) const;
  static ExportReply fromJSON(const JSONReader& reader);
  friend bool operator==(const ExportReply&, const ExportReply&) = default;
};

}  // namespace pelorin
