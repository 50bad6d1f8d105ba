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

// The same reply as the compact JSON text of its record, written straight
// from the bytes read: what the command sends.
std::string watchdogLogJSON(const std::string& logDirectory, const WatchdogLogArgs& args);

// logs.connection. An id that names no internal profile and no exit of the
// configuration fails with notFound before anything is read.
ConnectionLogReply connectionLog(const std::string& logDirectory,
                                 const PelorinConfiguration& configuration,
                                 const ConnectionLogArgs& args);

// A log reply takes a few MiB on every poll. Freed, such blocks by default
// go back to the kernel (as large blocks or as the trimmed top of the
// heap), and the next poll takes fresh pages again: a fault for every page,
// which the kernel first fills with zeros, costing more than building the
// reply. Called once at the start of a process that answers log commands,
// this keeps freed memory for reuse instead: blocks below 16 MiB come from
// the heap, whose top is trimmed only past 32 MiB of free space. The
// process then stays near its peak use rather than shrinking after a poll.
void keepFreedMemoryForReuse();

}  // namespace LogCommands
}  // namespace pelorin
