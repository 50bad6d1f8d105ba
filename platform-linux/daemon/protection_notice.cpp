/*
 * Tells the user that the traffic protection was removed, through a note file, the service's log
 * and, on request, a message to the terminals. write() drives the whole path: it composes the
 * note, stores it in the run directory, logs two warnings and broadcasts last. The stored note can
 * later be read back, cut to its first line or removed, with every file operation going through
 * the FileStoring that the caller passes in.
 */
#include "platform-linux/daemon/protection_notice.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "core/base/text_joining.h"
#include "core/log/log_time.h"
#include "core/text/l10n.h"
#include "platform-linux/daemon/daemon_runtime.h"
#include "platform-linux/network/system_programs.h"
#include "platform-linux/process/posix_process_launcher.h"

namespace pelorin::ProtectionNotice {

namespace {

constexpr std::uint64_t kLongestNote = 1024 * 1024;

}  // namespace

std::string compose(const std::vector<std::string>& lines, TimePoint date) {
  std::vector<std::string> text = {
      tr("Защита Пелорина снята (%@).", LogTime::text(date)),
      "",
      tr("Служба pelorin-daemon остановилась с ошибкой и не запустилась снова. Чтобы интернет не "
         "пропал совсем, Пелорин убрал"),
      tr("блокировку, которая держала трафик внутри VPN. Сейчас трафик идёт напрямую, без "
         "туннеля."),
      "",
      tr("Что было снято:"),
  };
  for (const auto& line : lines) text.push_back("  \u2022 " + line);
  // The empty string at the end makes joinText finish the note with a line feed.
  text.insert(text.end(),
              {"", tr("Как вернуть защиту:"),
               tr("  1. Перезапустите службу: sudo systemctl reset-failed pelorin-daemon && sudo "
                  "systemctl restart pelorin-daemon"),
               tr("  2. Если не помогло, перезагрузите компьютер: подключения, включённые в "
                  "Пелорине, поднимутся сами."),
               tr("  3. Причину сбоя покажет: journalctl -u pelorin-daemon -n 50"), ""});
  return joinText(text, "\n");
}

void store(const std::string& text, const std::string& runDirectory, FileStoring& files) {
  try {
    // A failure here does not end the function: the write below is still tried, as the directory
    // may already be usable.
    files.createDirectory(runDirectory, 0755);
  } catch (const std::exception&) {
  }
  try {
    files.writeText(text, runDirectory + "/" + kFileName, 0644);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> read(const std::string& runDirectory, FileStoring& files) {
  return files.readText(runDirectory + "/" + kFileName, kLongestNote);
}

std::string firstLine(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further line feed, find gives npos and min turns it into the text's end. For
    // "\n\nab" the empty lines at 0 and 1 are skipped, then start 2 and end 4 give "ab".
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) return text.substr(start, end - start);
    start = end + 1;
  }
  return text;
}

void remove(const std::string& runDirectory, FileStoring& files) {
  files.remove(runDirectory + "/" + kFileName);
}

void broadcast(const std::string& text) {
  std::string wall;
  for (const std::string& candidate : systemProgramPaths("wall")) {
    if (::access(candidate.c_str(), X_OK) == 0) {
      wall = candidate;
      break;
    }
  }
  if (wall.empty()) return;
  // Shared with the exit callback, so the promise still exists if the program exits after this
  // function has stopped waiting.
  auto exited = std::make_shared<std::promise<void>>();
  std::future<void> done = exited->get_future();
  std::shared_ptr<ManagedProcess> process;
  try {
    process = PosixProcessLauncher().launch(
        LaunchRequest{wall, {"-n"}, {}, text, false}, [](const std::string&) {},
        [exited](std::int32_t) { exited->set_value(); });
  } catch (const std::exception&) {
    // The broadcast is optional: a failed launch is dropped and the caller is not told.
    return;
  }
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) process->terminate();
}

// The broadcast comes last because it can block for up to 10 seconds, and by then the note and the
// log lines are already written.
void write(const std::vector<std::string>& lines, const EnginePaths& paths, FileStoring& files,
           bool broadcastToTerminals) {
  store(compose(lines, now()), paths.runDirectory, files);
  DaemonRuntime::writeLogLine(
      "защита снята: служба остановилась с ошибкой, трафик идёт напрямую. Снято: " +
          joinText(lines, "; "),
      DaemonRuntime::kWarning);
  DaemonRuntime::writeLogLine(
      "чтобы вернуть защиту: sudo systemctl reset-failed pelorin-daemon && sudo systemctl "
      "restart pelorin-daemon, или перезагрузите компьютер",
      DaemonRuntime::kWarning);
  if (broadcastToTerminals) {
    broadcast(
        tr("Пелорин: защита снята — служба остановилась с ошибкой, трафик идёт напрямую, без "
           "VPN.\nВернуть защиту: sudo systemctl reset-failed pelorin-daemon && sudo systemctl "
           "restart pelorin-daemon\n(или перезагрузите компьютер). Подробности: pelorinctl "
           "status\n"));
  }
}

}  // namespace pelorin::ProtectionNotice
