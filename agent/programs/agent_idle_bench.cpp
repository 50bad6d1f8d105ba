// An idle agent over 20 s: two connections, no service to reach, no
// interface traffic beyond its greeting. Reports the share of one CPU it
// used and its resident memory; the aim is under 1 % and at most 40 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"

namespace pelorin {
namespace {

// User and system time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name, field 2, stands in parentheses and may itself hold spaces or parentheses.
  // Cutting behind the last one and its space leaves text that begins with field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields are numbered from 1 as the kernel documents them, so counting starts at 3: utime is
  // field 14 and stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

double residentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives this value in kB, so a line with 20480 kB yields 20.0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  // Without such a line, as for a process that has already ended, the result is 0.
  return 0;
}

void BM_IdleAgent(benchmark::State& state) {
  // The process id in the name keeps benchmarks that run at the same time apart.
  const auto folder =
      std::filesystem::temp_directory_path() / ("pelorin-idle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  PelorinConfiguration configuration;
  for (const char* name : {"Офис", "Склад"}) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = name;
    profile.host = "vpn.example.com";
    configuration.profiles.push_back(profile);
  }
  ProfileStore((folder / "profiles.json").string(), std::make_shared<LocalFileStore>())
      .save(configuration);

  for (auto _ : state) {
    // With O_CLOEXEC the child keeps just the copy made at descriptor 0. An inherited writing end
    // would keep its input from ever ending.
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2 failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{PELORIN_AGENT_PROGRAM,
                                  "--profiles",
                                  (folder / "profiles.json").string(),
                                  "--secrets-file",
                                  (folder / "secrets.json").string(),
                                  "--log-dir",
                                  (folder / "logs").string(),
                                  "--daemon-socket",
                                  (folder / "none.sock").string()};
    std::vector<char*> args;
    // These pointers reach into argv, so argv must not change until the program is started.
    for (std::string& each : argv) args.push_back(each.data());
    args.push_back(nullptr);
    std::string home = "HOME=" + folder.string();
    std::string config = "XDG_CONFIG_HOME=" + (folder / "config").string();
    char* env[] = {home.data(), config.data(), nullptr};
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    const std::string hello =
        R"({"cmd":"hello","id":1,"args":{"client":"bench","clientVersion":"1","protocol":{"major":1,"minor":7}}})"
        "\n";
    (void)!::write(input[1], hello.data(), hello.size());
    // Three seconds for the start, so that its cost stays out of the measured window.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long before = cpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    // The input stays open through the window, because closing it would end the agent.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const long after = cpuTicks(pid);
    // The time that really passed is used, since a sleep may last longer than asked.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Ticks become seconds, then a share of the window: 10 ticks at 100 per second are 0.1 s,
    // which over 20 s gives 0.5 %.
    state.counters["cpu_percent"] = 100.0 * static_cast<double>(after - before) /
                                    static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    // Read while the agent still runs; closing its input right after lets it exit, and waitpid
    // collects it.
    state.counters["rss_mb"] = residentMegabytes(pid);
    ::close(input[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::filesystem::remove_all(folder);
}

// The two sleeps alone take 23 s, so the number of runs is fixed at one and not left to the
// library.
BENCHMARK(BM_IdleAgent)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pelorin
