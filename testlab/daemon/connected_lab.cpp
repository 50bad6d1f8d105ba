/*
 * Lays out the folder, keys and fake tools of a lab network, runs the exit server in it, and gives
 * tests the service's command line and ways to read the resulting state. The constructor writes
 * the files before it starts the exit server, which reads them, and returns only once that server
 * reports ready. The service itself is not started here: the caller runs the composed command,
 * then configures and queries it through its socket.
 */
#include "testlab/daemon/connected_lab.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "core/crypto/wireguard_key.h"
#include "core/json/json_value.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

// The chmod after the write gives exactly this mode, whatever the umask took off when the file was
// created.
void writeConnectedLabFile(const std::string& path, const std::string& text, unsigned mode) {
  std::ofstream file(path);
  file << text;
  file.close();
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty text, so a wait on its contents can begin before it
// exists.
std::string connectedLabFileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

ConnectedLab::ConnectedLab(Programs programs) : programs_(std::move(programs)) {
  const std::string lab = root_.file("lab");
  std::filesystem::create_directories(lab);
  ::chmod(root_.path().c_str(), 0755);
  std::filesystem::create_directories(serviceRoot() + "/usr/lib/pelorin");
  // A copy, not a link: its processes then have an executable path of this lab's own, by which
  // leftoverChildren knows them.
  std::filesystem::copy_file(programs_.fakeOpenfortivpn,
                             serviceRoot() + "/usr/lib/pelorin/openfortivpn");
  ::chmod((serviceRoot() + "/usr/lib/pelorin/openfortivpn").c_str(), 0755);
  // Its logout takes a moment, as a real gateway's may: a leftover of a
  // killed service is still there just after its SIGTERM.
  std::filesystem::create_directories(serviceRoot() + "/usr/lib/pelorin/openfortivpn.d");
  writeConnectedLabFile(serviceRoot() + "/usr/lib/pelorin/openfortivpn.d/logout-delay", "400\n",
                        0600);

  // systemd-resolved's links as the service will name them.
  JSONValue links = JSONValue::array();
  // A null route means that no default-route flag is set; only client0 starts with one.
  for (const auto& [index, name, dns, route] :
       std::vector<std::tuple<int, std::string, JSONValue, JSONValue>>{
           {2, "client0", JSONValue::parse(R"(["192.0.2.1"])"), JSONValue(true)},
           {9, "ppp0", JSONValue::array(), JSONValue()},
           {10, "pelorin-wg", JSONValue::array(), JSONValue()}}) {
    // The same values stand in the link itself and under "configured", so the two start out equal.
    JSONValue values = {{"dns", dns}, {"domains", JSONValue::array()}, {"defaultRoute", route}};
    JSONValue link = values;
    link["index"] = index;
    link["name"] = name;
    link["configured"] = values;
    links.push_back(link);
  }
  resolvectl_.setState({{"links", links}});
  std::filesystem::create_directories(root_.file("tools"));
  // The exec puts the fake in the shell's place, so its output and exit status reach the caller
  // directly; "$@" keeps the arguments apart as given.
  writeConnectedLabFile(root_.file("tools/resolvectl"),
                        "#!/bin/sh\nexec '" + resolvectl_.path() + "' \"$@\"\n", 0755);
  // The service meets systemd-resolved's stub, as on a desktop.
  writeConnectedLabFile(root_.file("lab/resolv.conf"), "nameserver 127.0.0.53\noptions edns0\n",
                        0644);

  // New keys for each lab. The exit server gets its own private key and the client's public one;
  // configure() hands over the opposite halves.
  serverKey_ = WireGuardKey::generatePrivateKey();
  clientKey_ = WireGuardKey::generatePrivateKey();
  writeConnectedLabFile(root_.file("lab/server.key"), serverKey_ + "\n", 0600);
  // Two lines, the client's private key and then the password; configure() feeds them to the
  // profiles program as standard input.
  writeConnectedLabFile(root_.file("lab/secrets"), clientKey_ + "\nlab-password\n", 0600);
  exitServer_ = std::make_unique<ProgramRun>(
      lab_.server().wrap({programs_.launch, "--private", "/run", "--", "bash", programs_.exitServer,
                          root_.file("lab/server.key"), *WireGuardKey::publicKey(clientKey_), lab}),
      root_.file("lab/exit-server.out"));
  // The server's output goes to a file, which is polled for the word "ready". If it does not come
  // in time, that output becomes part of the error.
  if (!waitUntil([&] {
        return connectedLabFileText(root_.file("lab/exit-server.out")).find("ready") !=
               std::string::npos;
      })) {
    throw std::runtime_error("the exit server did not start: " + exitServer_->output());
  }
  // The kernel adds the link-local address's route a moment after the
  // link comes up; the dump before is taken once it has.
  if (!waitUntil([&] {
        return lab_.client()
                   .execOrThrow({"ip", "-6", "route", "show", "table", "local"})
                   .find("local fe80::") != std::string::npos;
      })) {
    throw std::runtime_error("no link-local route");
  }
}

// Runs before any member is destroyed, so the server ends while its folder and its namespace are
// still there.
ConnectedLab::~ConnectedLab() {
  exitServer_->signal(SIGTERM);
  exitServer_->wait();
}

// What stands before "--" is for the launcher, what follows is the daemon and its arguments. The
// caller's options come last.
std::vector<std::string> ConnectedLab::service(const std::vector<std::string>& options) const {
  std::vector<std::string> argv = {programs_.launch, "--device", "ppp", "--private", "/run"};
  argv.insert(argv.end(), {"--bind", root_.file("lab/resolv.conf") + "=/etc/resolv.conf"});
  argv.insert(argv.end(), {"--tools", root_.file("tools"), "--", programs_.daemon});
  argv.insert(argv.end(), {"--root", serviceRoot(), "--assume-physical", "client0"});
  argv.insert(argv.end(), options.begin(), options.end());
  return lab_.client().wrap(argv);
}

// Reads the whole state and writes it back, so a change made by another process in between would
// be lost.
void ConnectedLab::addResolvedLink(const JSONValue& link) const {
  JSONValue state = resolvectl_.state();
  state["links"].push_back(link);
  resolvectl_.setState(state);
}

std::string ConnectedLab::dnsRecords() const {
  std::string records;
  const JSONValue state = resolvectl_.state();
  for (const JSONValue& link : state["links"]) {
    // Asked of the fake and not read from the link, where an unset flag is null.
    const std::optional<bool> flag = resolvectl_.defaultRoute(link["name"].get<std::string>());
    records += link["name"].dump() + " " + link["dns"].dump() + " " + link["domains"].dump() + " " +
               (flag ? (*flag ? "yes" : "no") : "none") + "\n";
  }
  return records;
}

ProgramResult ConnectedLab::ctl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {programs_.ctl, "--socket", socket()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

// The words after the script become $0 to $4: the profiles program, the server's public key, the
// secrets file, pelorinctl and the socket. As parameters they are not parsed by the shell, and the
// private key stays off the command lines. The pipeline's status is that of pelorinctl, its last
// command.
ProgramResult ConnectedLab::configure() const {
  return runProgram(
      {"sh", "-c",
       "\"$0\" --endpoint 198.51.100.2 --server-key \"$1\" --gateway 198.51.100.2 < \"$2\" | "
       "\"$3\" --socket \"$4\" request -",
       programs_.profiles, *WireGuardKey::publicKey(serverKey_), root_.file("lab/secrets"),
       programs_.ctl, socket()});
}

// The state must follow the dash directly, so "disconnected" does not match.
bool ConnectedLab::connected(const std::string& id, const std::string& kind) const {
  return status().find("  " + id + " " + kind + " — connected") != std::string::npos;
}

std::string ConnectedLab::exitHalves() const {
  return lab_.client().execOrThrow(
      {"ip", "-4", "route", "show", "table", "main", "proto", "157", "match", "0.0.0.0/1"});
}

// Uses exec and its status, as a missing interface is an answer here and not an error.
bool ConnectedLab::exitInterface() const {
  return lab_.client().exec({"ip", "link", "show", "dev", "pelorin-wg"}).status == 0;
}

std::vector<std::string> ConnectedLab::leftoverChildren() const {
  const std::string openfortivpn = serviceRoot() + "/usr/lib/pelorin/openfortivpn";
  // Two paths name the same network namespace when their inodes are equal. None when the path is
  // gone, as for a process that has just ended.
  const auto netInode = [](const std::string& path) -> std::optional<ino_t> {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_ino;
  };
  const std::optional<ino_t> clientNet = netInode("/run/netns/" + lab_.client().name());
  std::error_code error;
  std::vector<std::string> found;
  // With the error code an unreadable /proc gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    // Only names made of digits are processes; "self" or "net" are passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", gone).string();
    if (gone) continue;  // ended (a zombie has no program file) or not ours to read
    // Linux adds this ending, 10 characters long, to the link of a program whose file was removed;
    // without the cut such a process would be missed.
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    const bool ours = exe == openfortivpn;
    // clientNet is tested first because two empty optionals compare equal: with no client
    // namespace, a process that had just ended would otherwise count as found.
    const bool tunnel = exe.ends_with("/wireguard-go") && clientNet &&
                        netInode(entry.path().string() + "/ns/net") == clientNet;
    if (ours || tunnel) found.push_back(exe + " " + pid);
  }
  return found;
}

}  // namespace pelorin::testlab
