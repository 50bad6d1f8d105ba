#pragma once

#include <string>

#include "agent/protocol/command_records.h"
#include "agent/protocol/log_records.h"
#include "core/config/pelorin_configuration.h"

namespace pelorin {

// The two log commands: the newest entries of the watchdog log or of one
// connection's log (each with its newest rotated copy) and a signature of
// the files, so that a client polls cheaply. The files belong to the service,
// which may write them at any time; they are only read here. A folder that
// is not known (empty) reads as logs never written: no entries, no file
// touched.
namespace LogCommands {

// logs.watchdog. Never fails.
WatchdogLogReply watchdogLog(const std::string& logDirectory, const WatchdogLogArgs& args);

// logs.connection. An id that names no internal profile and no exit of the
// configuration fails with notFound before anything is read.
ConnectionLogReply connectionLog(const std::string& logDirectory,
                                 const PelorinConfiguration& configuration,
                                 const ConnectionLogArgs& args);

}  // namespace LogCommands
}  // namespace pelorin
