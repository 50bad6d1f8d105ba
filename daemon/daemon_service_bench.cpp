// The service under load and at rest: 32 clients polling snapshots, the
// idle cost of a running service (CPU and resident memory) with an exit and
// an internal profile connected and the watchdog on, and large direct lists
// given to the connected service beside one `ip -batch` of their routes. The polled service runs
// in a network namespace of its own (unshare), under a temporary root; the
// connected one in the routed lab (testlab/service_lab.sh).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/acct.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "core/socket/unix_socket_connector.h"
#include "daemon/service_lab_bench.h"
#include "testlab/lab_shortfall.h"

extern char** environ;

namespace pelorin {
namespace {

using namespace std::chrono_literals;

// The polling run watches memory after its warm-up, which needs the long
// window; an idle run measures a CPU share, which 20 s (more than one
// watchdog period) gives as well as a minute.
constexpr auto kMeasured = 60s;
constexpr auto kWarmUp = 10s;
constexpr auto kIdleWindow = 20s;

// Resident memory of a process in kB (VmRSS).
long residentKBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis:
// the state is field 3, the parent 4, user and system time 14 and 15.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream words(text.substr(close + 2));
  std::vector<std::string> fields = {"", "", ""};
  for (std::string field; words >> field;) fields.push_back(field);
  return fields;
}

// User and system CPU time of a process in clock ticks.
long long cpuTicksOf(pid_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() < 16) return 0;
  return std::stoll(fields[14]) + std::stoll(fields[15]);
}

// The children of a process (wireguard-go, openfortivpn under the service).
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = statFields(std::stoi(name));
    if (fields.size() > 4 && fields[4] == std::to_string(parent)) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// The programs one process starts, by name, while the counter lives. The
// kernel's process events (the proc connector) tell each fork of the
// process and the exec that follows it: a child counts once, at its first
// exec (a script that execs its interpreter counts once). An exec brings no
// name of its own: the name is read from /proc at once, and a child that has
// ended before that (an `ip` is done in a millisecond, and on a crowded
// machine this thread may wait longer for a core) is named by the kernel's
// accounting record of its end (taskstats): its name, its process and its
// parent, sent before the process leaves /proc. Both sockets get a large
// receive buffer so that a busy machine's events do not overflow it; when the
// kernel still dropped some, `eventsLost` says so. "?" stays only for a child
// of whose end no record came.
class ProgramCounter {
 public:
  explicit ProgramCounter(pid_t parent) : parent_(parent) {
    socket_ = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (socket_ < 0) return;
    enlargeBuffer(socket_);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id = {CN_IDX_PROC, CN_VAL_PROC};
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op operation = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &operation, sizeof operation);
    if (::send(socket_, request, header->nlmsg_len, 0) < 0) return;
    listening_ = true;
    ends_ = openTaskStats(cpuMask_);
    thread_ = std::thread([this] { watch(); });
  }
  ~ProgramCounter() {
    stop();
    if (ends_ >= 0) {
      sendTaskStats(ends_, family_, TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK, cpuMask_);
      ::close(ends_);
    }
    if (socket_ >= 0) ::close(socket_);
  }
  bool listening() const { return listening_; }
  // Whether the ends of the children are read as well (taskstats).
  bool readsEnds() const { return ends_ >= 0; }
  bool eventsLost() const { return lost_; }
  // Stops counting: what has come in until now is read, every child that
  // ended before its name was read is named by the record of its end.
  std::map<std::string, int> counts() {
    stop();
    std::lock_guard hold(lock_);
    std::map<std::string, int> whole = counts_;
    if (!unnamed_.empty()) whole["?"] += static_cast<int>(unnamed_.size());
    return whole;
  }

 private:
  static void enlargeBuffer(int socket) {
    const int bytes = 8 << 20;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  // One generic netlink request: the command's header, then one attribute.
  static bool sendGeneric(int socket, std::uint16_t type, std::uint8_t command,
                          std::uint8_t version, std::uint16_t attribute, const std::string& text) {
    const std::size_t payload = text.size() + 1;
    std::vector<char> request(NLMSG_SPACE(GENL_HDRLEN + NLA_HDRLEN + NLA_ALIGN(payload)), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(request.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST;
    std::memcpy(request.data(), &header, sizeof header);
    genlmsghdr generic{};
    generic.cmd = command;
    generic.version = version;
    std::memcpy(request.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    nlattr field{};
    field.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + payload);
    field.nla_type = attribute;
    std::memcpy(request.data() + NLMSG_HDRLEN + GENL_HDRLEN, &field, sizeof field);
    std::memcpy(request.data() + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, text.c_str(), payload);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(socket, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(request.size());
  }

  static bool sendTaskStats(int socket, std::uint16_t family, std::uint16_t attribute,
                            const std::string& mask) {
    return sendGeneric(socket, family, TASKSTATS_CMD_GET, TASKSTATS_GENL_VERSION, attribute, mask);
  }

  // The attributes of one generic netlink message, each as (type, payload).
  static std::vector<std::pair<std::uint16_t, std::string_view>> attributesIn(
      std::string_view bytes) {
    std::vector<std::pair<std::uint16_t, std::string_view>> fields;
    std::size_t offset = 0;
    while (bytes.size() - offset >= NLA_HDRLEN) {
      nlattr field;
      std::memcpy(&field, bytes.data() + offset, sizeof field);
      if (field.nla_len < NLA_HDRLEN || field.nla_len > bytes.size() - offset) break;
      fields.emplace_back(field.nla_type & NLA_TYPE_MASK,
                          bytes.substr(offset + NLA_HDRLEN, field.nla_len - NLA_HDRLEN));
      offset += NLA_ALIGN(field.nla_len);
      if (offset > bytes.size()) break;
    }
    return fields;
  }

  // The netlink messages of one datagram, each as (type, payload).
  static std::vector<std::pair<std::uint16_t, std::string_view>> messagesIn(const char* bytes,
                                                                            std::size_t size) {
    std::vector<std::pair<std::uint16_t, std::string_view>> messages;
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, bytes + offset, sizeof header);
      if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset) break;
      messages.emplace_back(header.nlmsg_type, std::string_view(bytes + offset + NLMSG_HDRLEN,
                                                                header.nlmsg_len - NLMSG_HDRLEN));
      offset += NLMSG_ALIGN(header.nlmsg_len);
      if (offset > size) break;
    }
    return messages;
  }

  // A socket that receives the kernel's record of every process end on
  // every processor, or -1 where the kernel keeps none (no taskstats).
  int openTaskStats(std::string& mask) {
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (socket < 0) return -1;
    enlargeBuffer(socket);
    const timeval wait{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !sendGeneric(socket, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 1, CTRL_ATTR_FAMILY_NAME,
                     TASKSTATS_GENL_NAME)) {
      ::close(socket);
      return -1;
    }
    char buffer[8192];
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    for (const auto& [type, body] :
         got > 0 ? messagesIn(buffer, static_cast<std::size_t>(got))
                 : std::vector<std::pair<std::uint16_t, std::string_view>>{}) {
      if (type != GENL_ID_CTRL || body.size() < GENL_HDRLEN) continue;
      for (const auto& [kind, value] : attributesIn(body.substr(GENL_HDRLEN)))
        if (kind == CTRL_ATTR_FAMILY_ID && value.size() >= sizeof family_)
          std::memcpy(&family_, value.data(), sizeof family_);
    }
    // Every processor there can be: the kernel refuses a mask beyond them.
    std::ifstream possible("/sys/devices/system/cpu/possible");
    if (!std::getline(possible, mask) || mask.empty())
      mask = "0-" + std::to_string(std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L) - 1);
    if (family_ == 0 ||
        !sendTaskStats(socket, family_, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, mask)) {
      ::close(socket);
      return -1;
    }
    return socket;
  }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Reads what the kernel sent until told to stop, then what is left.
  void watch() {
    char buffer[65536];
    // Forked and not yet exec'ed.
    std::set<pid_t> children;
    // Exec'ed and named from /proc, whose end is still to come.
    std::set<pid_t> named;
    // Ended before their exec was read: the names their end records gave
    // (pids are not used again within a benchmark's minute).
    std::map<pid_t, std::string> ended;
    const auto count = [this](const std::string& name) {
      std::lock_guard hold(lock_);
      ++counts_[name];
    };
    const auto readAll = [&](bool wait) {
      pollfd sockets[2] = {{socket_, POLLIN, 0}, {ends_, POLLIN, 0}};
      if (::poll(sockets, ends_ >= 0 ? 2 : 1, wait ? 200 : 0) <= 0) return false;
      bool any = false;
      for (const pollfd& ready : sockets) {
        if (ready.fd < 0 || !(ready.revents & (POLLIN | POLLERR))) continue;
        const ssize_t got = ::recv(ready.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == ENOBUFS) lost_ = true;
        if (got <= 0) continue;
        any = true;
        if (ready.fd == socket_) {
          for (const proc_event& event : eventsIn(buffer, static_cast<std::size_t>(got))) {
            if (event.what == proc_event::PROC_EVENT_FORK &&
                event.event_data.fork.parent_tgid == parent_ &&
                event.event_data.fork.child_pid == event.event_data.fork.child_tgid) {
              children.insert(event.event_data.fork.child_tgid);
            } else if (event.what == proc_event::PROC_EVENT_EXEC &&
                       children.erase(event.event_data.exec.process_tgid) != 0) {
              const pid_t child = event.event_data.exec.process_tgid;
              if (auto end = ended.find(child); end != ended.end()) {
                count(end->second);
                ended.erase(end);
                continue;
              }
              std::string name;
              std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
              if (std::getline(comm, name) && !name.empty()) {
                named.insert(child);
                count(name);
              } else {
                std::lock_guard hold(lock_);
                unnamed_.insert(child);
              }
            }
          }
        } else {
          for (const auto& [pid, name, forkOnly] : endsIn(buffer, static_cast<std::size_t>(got))) {
            if (named.erase(pid) != 0) continue;
            std::unique_lock hold(lock_);
            if (unnamed_.erase(pid) != 0) {
              hold.unlock();
              count(name);
            } else if (forkOnly) {
              // No program started.
              children.erase(pid);
            } else {
              // Its exec (and even its fork) is still to be read from the
              // other socket.
              ended[pid] = name;
            }
          }
        }
      }
      return any;
    };
    while (!stop_) readAll(true);
    while (readAll(false)) {
    }
  }

  struct End {
    pid_t pid;
    std::string name;
    bool forkOnly;
  };

  // The ends of the watched process's children in one taskstats datagram:
  // each process's (its main thread's) pid, name, and whether it never
  // exec'ed.
  std::vector<End> endsIn(const char* bytes, std::size_t size) const {
    std::vector<End> ends;
    for (const auto& [type, body] : messagesIn(bytes, size)) {
      if (type != family_ || body.size() < GENL_HDRLEN) continue;
      for (const auto& [kind, value] : attributesIn(body.substr(GENL_HDRLEN))) {
        if (kind != TASKSTATS_TYPE_AGGR_PID) continue;
        for (const auto& [inner, data] : attributesIn(value)) {
          if (inner != TASKSTATS_TYPE_STATS) continue;
          taskstats stats{};
          std::memcpy(&stats, data.data(), std::min(data.size(), sizeof stats));
          // A thread's end is not its process's (an older kernel leaves
          // the thread group out).
          if (static_cast<pid_t>(stats.ac_ppid) != parent_ ||
              (stats.ac_tgid != 0 && stats.ac_pid != stats.ac_tgid))
            continue;
          ends.push_back(
              {static_cast<pid_t>(stats.ac_pid),
               std::string(stats.ac_comm, ::strnlen(stats.ac_comm, sizeof stats.ac_comm)),
               (stats.ac_flag & AFORK) != 0});
        }
      }
    }
    return ends;
  }

  // The process events of one datagram, copied out of it: the kernel lays
  // the event after a netlink and a connector header (36 bytes in), short
  // of the alignment of its 64-bit fields. A truncated message ends the list.
  static std::vector<proc_event> eventsIn(const char* bytes, std::size_t size) {
    std::vector<proc_event> events;
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, bytes + offset, sizeof header);
      if (header.nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg)) || header.nlmsg_len > size - offset)
        break;
      cn_msg message;
      std::memcpy(&message, bytes + offset + NLMSG_HDRLEN, sizeof message);
      const std::size_t room = header.nlmsg_len - NLMSG_LENGTH(sizeof(cn_msg));
      proc_event event{};
      std::memcpy(&event, bytes + offset + NLMSG_LENGTH(sizeof(cn_msg)),
                  std::min<std::size_t>({message.len, room, sizeof event}));
      events.push_back(event);
      offset += NLMSG_ALIGN(header.nlmsg_len);
      if (offset > size) break;
    }
    return events;
  }

  pid_t parent_;
  int socket_ = -1;
  int ends_ = -1;
  std::uint16_t family_ = 0;
  std::string cpuMask_;
  bool listening_ = false;
  std::atomic<bool> lost_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, int> counts_;
  // Exec'ed, gone before /proc was read, and no record of the end yet.
  std::set<pid_t> unnamed_;
};

// A program run to its end; its output file gathers the outputs of a run.
int runToEnd(const std::vector<std::string>& argv, const std::string& outputPath,
             const std::string& inputPath = "") {
  return bench::runToEnd(argv, outputPath, inputPath, bench::OutputFile::append);
}

// One service run: started in a namespace of its own, stopped with SIGTERM.
class ServiceRun {
 public:
  // `group`: the service's group; none, root alone is served.
  explicit ServiceRun(std::string group = "") {
    char pattern[] = "/tmp/pelorin-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Other users reach the socket through the service's folders.
    ::chmod(root_.c_str(), 0755);
    const std::vector<std::string> argv = {"unshare", "--net", "--",      PELORIN_DAEMON_PROGRAM,
                                           "--root",  root_,   "--group", group};
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (root_ + "/daemon.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawnp(&pid_, "unshare", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        UnixSocketConnector::connect(socketPath(), 1.0);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~ServiceRun() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(root_);
  }
  std::string socketPath() const { return root_ + "/run/pelorin/daemon.sock"; }

  long residentKB() const { return residentKBOf(pid_); }
  long long cpuTicks() const { return cpuTicksOf(pid_); }

 private:
  std::string root_;
  pid_t pid_ = -1;
};

// The service in the routed lab with both connections switched on, through
// testlab/service_lab.sh; stopped (with the lab) by the same script.
class ConnectedServiceRun {
 public:
  ConnectedServiceRun() {
    char pattern[] = "/tmp/pelorin-bench-lab-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("PELORIN_LAB", ("pel-bench-" + std::to_string(::getpid())).c_str(), 1);
    const auto start =
        bench::startServiceLab(build(), root_, output(), output(), 1s, bench::OutputFile::append);
    pid_ = start.daemonPid;
    connected_ = start.connected;
  }
  ~ConnectedServiceRun() {
    bench::stopServiceLab(root_);
    std::filesystem::remove(output());
  }
  bool connected() const { return connected_; }
  pid_t pid() const { return pid_; }
  const std::string& root() const { return root_; }
  static std::string build() {
    return std::filesystem::path(PELORIN_DAEMON_PROGRAM).parent_path().parent_path().string();
  }
  // What the script printed, for a failure's message.
  std::string outputText() const {
    std::ifstream file(output());
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

 private:
  std::string output() const { return root_ + ".out"; }

  std::string root_;
  pid_t pid_ = -1;
  bool connected_ = false;
};

// The 99th percentile of latencies in milliseconds.
double p99Milliseconds(std::vector<double> latencies) {
  if (latencies.empty()) return 0;
  std::sort(latencies.begin(), latencies.end());
  return latencies[static_cast<std::size_t>(0.99 * static_cast<double>(latencies.size() - 1))];
}

std::string snapshotLine(std::uint64_t id) {
  DaemonFrame frame;
  frame.id = id;
  frame.v = 1;
  frame.request = HelperCoding::document(HelperRequest{HelperRequest::Snapshot{}});
  return DaemonFraming::encode(frame);
}

// 32 clients, each asking for a snapshot 50 times a second for a minute;
// every answer must come, in order. Memory at the start and the end.
void BM_SnapshotPolling(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (a network namespace)");
  ServiceRun service;
  std::atomic<long> answered{0}, outOfOrder{0}, failed{0};
  std::mutex latencyLock;
  std::vector<double> latencies;
  long startKB = 0, warmKB = 0, endKB = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    startKB = service.residentKB();
    const auto end = std::chrono::steady_clock::now() + kMeasured;
    std::vector<std::thread> clients;
    for (int client = 0; client < 32; ++client) {
      clients.emplace_back([&] {
        std::shared_ptr<UnixLineConnection> connection;
        try {
          connection = UnixSocketConnector::connect(service.socketPath(), 5.0);
        } catch (const std::exception&) {
          failed += 1;
          return;
        }
        auto next = std::chrono::steady_clock::now();
        std::vector<double> own;
        for (std::uint64_t id = 1; std::chrono::steady_clock::now() < end; ++id) {
          next += 20ms;
          const auto asked = std::chrono::steady_clock::now();
          if (!connection->sendLine(snapshotLine(id))) {
            failed += 1;
            return;
          }
          const auto line = connection->readLine(5);
          const auto header = line ? DaemonFraming::decodeHeader(*line) : std::nullopt;
          if (!header || !header->id) {
            failed += 1;
            return;
          }
          if (*header->id == id) {
            answered += 1;
            own.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                    .count());
          } else {
            outOfOrder += 1;
          }
          std::this_thread::sleep_until(next);
        }
        std::lock_guard guard(latencyLock);
        latencies.insert(latencies.end(), own.begin(), own.end());
      });
    }
    // Once every client's threads and buffers exist, memory must stay put.
    std::this_thread::sleep_for(kWarmUp);
    warmKB = service.residentKB();
    for (auto& client : clients) client.join();
    endKB = service.residentKB();
  }
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["out_of_order"] = static_cast<double>(outOfOrder);
  state.counters["failed_clients"] = static_cast<double>(failed);
  state.counters["rss_start_MB"] = static_cast<double>(startKB) / 1024;
  state.counters["rss_end_MB"] = static_cast<double>(endKB) / 1024;
  state.counters["rss_warm_MB"] = static_cast<double>(warmKB) / 1024;
  state.counters["rss_growth_after_warm_up_KB"] = static_cast<double>(endKB - warmKB);
  state.counters["p99_ms"] = p99Milliseconds(latencies);
  state.SetLabel(
      "expected: 32 x 50/s x 60 s = 96000 answered, none out of order, no growth after the "
      "warm-up");
}
BENCHMARK(BM_SnapshotPolling)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 32 clients at once each sending one 8 MiB line of "[" (and a line feed):
// the daemon's resident memory at rest, at its highest while the lines
// arrive, and how soon it is back under 64 MB once they are answered.
void BM_LongLinesFromEveryConnection(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (a network namespace)");
  ServiceRun service;
  long idleKB = 0, peakKB = 0, afterKB = 0;
  double settleSeconds = -1;
  std::atomic<long> answered{0};
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    idleKB = service.residentKB();
    const std::string line = std::string(8 * 1024 * 1024, '[') + "\n";
    std::atomic<bool> sending{true};
    std::thread sampler([&] {
      while (sending) {
        peakKB = std::max(peakKB, service.residentKB());
        std::this_thread::sleep_for(20ms);
      }
    });
    std::vector<std::thread> clients;
    for (int client = 0; client < 32; ++client) {
      clients.emplace_back([&] {
        try {
          auto connection = UnixSocketConnector::connect(service.socketPath(), 5.0);
          if (!connection->sendLine(line)) return;
          if (connection->readLine(60)) answered += 1;
        } catch (const std::exception&) {
        }
      });
    }
    for (auto& client : clients) client.join();
    sending = false;
    sampler.join();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 60s) {
      afterKB = service.residentKB();
      if (afterKB < 64 * 1024) {
        settleSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(200ms);
    }
  }
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["rss_idle_MB"] = static_cast<double>(idleKB) / 1024;
  state.counters["rss_peak_MB"] = static_cast<double>(peakKB) / 1024;
  state.counters["rss_after_MB"] = static_cast<double>(afterKB) / 1024;
  state.counters["seconds_to_under_64_MB"] = settleSeconds;
  state.SetLabel("32 x 8 MiB lines at once; aim: peak under 300 MB, under 64 MB within a minute");
}
BENCHMARK(BM_LongLinesFromEveryConnection)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 32 clients, each asking for a snapshot 50 times a second on a new
// connection per request (as pelorinctl in a loop), for 20 s: every request
// must be answered, none refused busy.
void BM_ConnectionPerRequest(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (a network namespace)");
  ServiceRun service;
  std::atomic<long> answered{0}, busy{0}, failed{0};
  std::mutex latencyLock;
  std::vector<double> latencies;
  double seconds = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + 20s;
    std::vector<std::thread> clients;
    for (int client = 0; client < 32; ++client) {
      clients.emplace_back([&] {
        std::vector<double> own;
        auto next = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
          next += 20ms;
          const auto asked = std::chrono::steady_clock::now();
          try {
            auto connection = UnixSocketConnector::connect(service.socketPath(), 5.0);
            connection->sendLine(snapshotLine(1));
            const auto line = connection->readLine(5);
            const auto frame = line ? DaemonFraming::decodeFrame(*line) : std::nullopt;
            if (frame && frame->error && frame->error->code == "busy") {
              busy += 1;
            } else if (frame && frame->id == 1U && frame->response) {
              answered += 1;
              own.push_back(std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - asked)
                                .count());
            } else {
              failed += 1;
            }
          } catch (const std::exception&) {
            failed += 1;
          }
          std::this_thread::sleep_until(next);
        }
        std::lock_guard guard(latencyLock);
        latencies.insert(latencies.end(), own.begin(), own.end());
      });
    }
    for (auto& client : clients) client.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["busy"] = static_cast<double>(busy);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["requests_per_second"] = static_cast<double>(answered) / seconds;
  state.counters["p99_ms"] = p99Milliseconds(latencies);
  state.SetLabel("expected: 32 x 50/s x 20 s = 32000 answered, none busy");
}
BENCHMARK(BM_ConnectionPerRequest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A connection made as another user (the calling thread alone takes the
// user's ids for the connect: the kernel records them as the peer's).
std::shared_ptr<UnixLineConnection> connectAs(const std::string& socketPath, uid_t uid, gid_t gid) {
  std::shared_ptr<UnixLineConnection> connection;
  std::thread([&] {
    if (::syscall(SYS_setresgid, -1, gid, -1) != 0 || ::syscall(SYS_setresuid, -1, uid, -1) != 0)
      return;
    try {
      connection = UnixSocketConnector::connect(socketPath, 5.0);
    } catch (const std::exception&) {
    }
  }).join();
  return connection;
}

// One member of the service's group holds 32 connections, each with half a
// line sent (and connects again whenever one is closed), while a canary of
// another member asks for a snapshot every 0.1 s on a new connection for
// 25 s: the canary must be answered every time.
void BM_HalfLinesAndACanary(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (a network namespace)");
  const group* members = ::getgrnam("nogroup");
  if (members == nullptr) return state.SkipWithError("not here: no group nogroup");
  const gid_t gid = members->gr_gid;
  ServiceRun service("nogroup");
  std::atomic<long> canaryAnswered{0}, canaryBusy{0}, canaryFailed{0};
  std::atomic<long> held{0}, refused{0}, closedByService{0};
  std::mutex lock;
  std::vector<double> heldFor;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const auto end = std::chrono::steady_clock::now() + 25s;
    std::vector<std::thread> hogs;
    for (int hog = 0; hog < 32; ++hog) {
      hogs.emplace_back([&] {
        while (std::chrono::steady_clock::now() < end) {
          auto connection = connectAs(service.socketPath(), 65534, gid);
          if (!connection) continue;
          connection->sendLine("{\"id\":1,");
          const auto began = std::chrono::steady_clock::now();
          const auto line = connection->readLine(2);
          if (line) {  // the busy refusal
            refused += 1;
            std::this_thread::sleep_for(100ms);
            continue;
          }
          held += 1;
          while (!connection->readLine(0.5) && !connection->isClosed() &&
                 std::chrono::steady_clock::now() < end) {
          }
          if (connection->isClosed()) {
            closedByService += 1;
            std::lock_guard guard(lock);
            heldFor.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
          }
        }
      });
    }
    std::this_thread::sleep_for(1s);
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      next += 100ms;
      auto connection = connectAs(service.socketPath(), 65533, gid);
      const auto line = connection && connection->sendLine(snapshotLine(1))
                            ? connection->readLine(5)
                            : std::nullopt;
      const auto frame = line ? DaemonFraming::decodeFrame(*line) : std::nullopt;
      if (frame && frame->error && frame->error->code == "busy") {
        canaryBusy += 1;
      } else if (frame && frame->response) {
        canaryAnswered += 1;
      } else {
        canaryFailed += 1;
      }
      std::this_thread::sleep_until(next);
    }
    for (auto& hog : hogs) hog.join();
  }
  double longest = 0;
  for (double seconds : heldFor) longest = std::max(longest, seconds);
  state.counters["canary_answered"] = static_cast<double>(canaryAnswered);
  state.counters["canary_busy"] = static_cast<double>(canaryBusy);
  state.counters["canary_failed"] = static_cast<double>(canaryFailed);
  state.counters["half_lines_held"] = static_cast<double>(held);
  state.counters["half_lines_refused"] = static_cast<double>(refused);
  state.counters["half_lines_closed"] = static_cast<double>(closedByService);
  state.counters["longest_held_s"] = longest;
  state.SetLabel("aim: the canary never busy; a half line closed after about 10 s");
}
BENCHMARK(BM_HalfLinesAndACanary)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The service at rest for 20 s without connections: its CPU share of
// one core and its resident memory.
void BM_IdleServiceAlone(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (a network namespace)");
  ServiceRun service;
  double cpuPercent = 0;
  long residentKB = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const long long before = service.cpuTicks();
    std::this_thread::sleep_for(kIdleWindow);
    const long long used = service.cpuTicks() - before;
    cpuPercent = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                 std::chrono::duration<double>(kIdleWindow).count();
    residentKB = service.residentKB();
  }
  state.counters["cpu_percent"] = cpuPercent;
  state.counters["rss_MB"] = static_cast<double>(residentKB) / 1024;
  state.SetLabel("no connections");
}
BENCHMARK(BM_IdleServiceAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The service at rest for 20 s with an exit (wireguard-go) and an
// internal profile (the fake openfortivpn) connected and the watchdog on:
// its CPU share of one core and its resident memory; its children's CPU
// apart.
void BM_IdleService(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (network namespaces)");
  if (const auto error = testlab::labBenchmarkError()) return state.SkipWithError(error->c_str());
  ConnectedServiceRun service;
  if (!service.connected()) {
    std::fputs(service.outputText().c_str(), stderr);
    return state.SkipWithError("the lab's connections did not come up");
  }
  double cpuPercent = 0, childrenPercent = 0;
  long residentKB = 0;
  const auto children = [&] {
    long long ticks = 0;
    for (const pid_t child : childrenOf(service.pid())) ticks += cpuTicksOf(child);
    return ticks;
  };
  const auto percent = [](long long ticks) {
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
           std::chrono::duration<double>(kIdleWindow).count();
  };
  std::map<std::string, int> started;
  bool counted = false, endsRead = false, lost = false;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const long long before = cpuTicksOf(service.pid());
    const long long childrenBefore = children();
    {
      ProgramCounter programs(service.pid());
      std::this_thread::sleep_for(kIdleWindow);
      cpuPercent = percent(cpuTicksOf(service.pid()) - before);
      childrenPercent = percent(children() - childrenBefore);
      counted = programs.listening();
      started = programs.counts();
      endsRead = programs.readsEnds();
      lost = programs.eventsLost();
    }
    residentKB = residentKBOf(service.pid());
  }
  state.counters["cpu_percent"] = cpuPercent;
  state.counters["rss_MB"] = static_cast<double>(residentKB) / 1024;
  state.counters["children_cpu_percent"] = childrenPercent;
  // The programs the service started, per minute and by name.
  const double minutes = std::chrono::duration<double>(kIdleWindow).count() / 60;
  std::string perMinute;
  int total = 0;
  for (const auto& [name, count] : started) {
    total += count;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3g", static_cast<double>(count) / minutes);
    perMinute += (perMinute.empty() ? "" : ", ") + name + " " + figure;
  }
  if (counted) state.counters["programs_per_minute"] = static_cast<double>(total) / minutes;
  state.SetLabel(
      "exit and internal profile connected, watchdog on; aim: under 0.5% of one core and under "
      "30 MB; programs started per minute: " +
      (counted ? (perMinute.empty() ? std::string("none") : perMinute)
               : std::string("not counted (no process events)")) +
      (counted && !endsRead ? " (no taskstats: a program gone at once is \"?\")" : "") +
      (lost ? " (the kernel dropped process events: the counts are short)" : ""));
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder of a benchmark's own, made at once and removed with everything
// in it however the benchmark ends.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A large direct list given to the connected service, beside what a user
// would run instead: the request that sets `count` host networks direct to
// the internet (the lab's two connections as they are, the exit up), from
// `pelorinctl request -` to its answer; the reference is one
// `ip -force -batch` of the same routes into a spare table of the same
// namespace. The routes are checked in the kernel after each answer.
void BM_DirectNetworksThroughService(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (network namespaces)");
  if (const auto error = testlab::labBenchmarkError()) return state.SkipWithError(error->c_str());
  const int count = static_cast<int>(state.range(0));
  ConnectedServiceRun service;
  if (!service.connected()) {
    std::fputs(service.outputText().c_str(), stderr);
    return state.SkipWithError("the lab's connections did not come up");
  }
  const std::string root = service.root(), bin = ConnectedServiceRun::build() + "/bin";
  const std::string lab = std::string(PELORIN_SOURCE_DIR) + "/testlab/lab.sh";
  const ScratchFolder folder(root + ".direct");
  const std::string& scratch = folder.path();
  const std::string socket = root + "/run/pelorin/daemon.sock";

  runToEnd({"wg", "pubkey"}, scratch + "/server.pub", root + "/lab/server.key");
  std::string serverKey = fileText(scratch + "/server.pub");
  serverKey.erase(serverKey.find_last_not_of(" \n") + 1);
  {
    std::ofstream secrets(scratch + "/secrets");
    secrets << fileText(root + "/lab/client.key") << "lab-password\n";
  }
  const auto request = [&](int networks, const std::string& path) {
    return runToEnd({bin + "/pelorin-lab-profiles", "--endpoint", "198.51.100.2", "--server-key",
                     serverKey, "--gateway", "198.51.100.2", "--direct-networks",
                     std::to_string(networks), "--apply", "yes"},
                    path, scratch + "/secrets") == 0;
  };
  if (!request(count, scratch + "/large.json") || !request(0, scratch + "/none.json")) {
    return state.SkipWithError("pelorin-lab-profiles failed");
  }
  // The reference's routes go the way the service's direct routes go: via
  // the client's router.
  runToEnd({"bash", lab, "exec", "client", "ip", "-4", "route", "show", "default"},
           scratch + "/default");
  std::istringstream route(fileText(scratch + "/default"));
  std::string word, router;
  while (route >> word)
    if (word == "via") route >> router;
  {
    std::ofstream batch(scratch + "/routes.batch");
    for (int index = 0; index < count; ++index) {
      batch << "route add "
            << IPv4Address{IPv4Address::fromOctets(11, 0, 0, 0).value +
                           static_cast<std::uint32_t>(index)}
                   .description()
            << "/32 via " << router << " dev client0 table 4242\n";
    }
  }
  const auto directRoutes = [&] {
    std::filesystem::remove(scratch + "/routes");
    runToEnd({"bash", lab, "exec", "client", "ip", "-4", "route", "show", "table", "all"},
             scratch + "/routes");
    std::istringstream lines(fileText(scratch + "/routes"));
    int found = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("11.", 0) == 0 && line.find("table 4242") == std::string::npos) ++found;
    return found;
  };

  std::vector<double> serviceSeconds, batchSeconds;
  for (auto _ : state) {
    std::filesystem::remove(scratch + "/answer");
    auto start = std::chrono::steady_clock::now();
    const int answered =
        runToEnd({bin + "/pelorinctl", "--socket", socket, "--timeout", "120", "request", "-"},
                 scratch + "/answer", scratch + "/large.json");
    serviceSeconds.push_back(secondsSince(start));
    if (answered != 0) return state.SkipWithError(fileText(scratch + "/answer").c_str());
    if (directRoutes() < count) return state.SkipWithError("the direct routes are not in");
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    runToEnd(
        {"bash", lab, "exec", "client", "ip", "-4", "-force", "-batch", scratch + "/routes.batch"},
        scratch + "/batch.out");
    batchSeconds.push_back(secondsSince(start));
    runToEnd({"bash", lab, "exec", "client", "ip", "-4", "route", "flush", "table", "4242"},
             "/dev/null");
    if (runToEnd({bin + "/pelorinctl", "--socket", socket, "--timeout", "120", "request", "-"},
                 scratch + "/answer", scratch + "/none.json") != 0) {
      return state.SkipWithError(fileText(scratch + "/answer").c_str());
    }
    if (directRoutes() != 0) return state.SkipWithError("the direct routes did not go");
    state.ResumeTiming();
  }
  std::sort(serviceSeconds.begin(), serviceSeconds.end());
  std::sort(batchSeconds.begin(), batchSeconds.end());
  const double answer = serviceSeconds[serviceSeconds.size() / 2];
  const double batch = batchSeconds[batchSeconds.size() / 2];
  state.counters["service_s"] = answer;
  state.counters["ip_batch_s"] = batch;
  state.counters["ratio"] = answer / batch;
  char label[160];
  std::snprintf(label, sizeof label,
                "%d direct networks: %.2fx one ip -batch of the same routes (aim <= 3)", count,
                answer / batch);
  state.SetLabel(label);
}
BENCHMARK(BM_DirectNetworksThroughService)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelorin
