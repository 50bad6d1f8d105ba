/*
 * Keeps a DNS state in memory and mirrors it to a JSON file after each change; separately, a probe
 * works out which DNS stack the machine uses. The store is created by load, which decodes the file
 * with the same strict reader that save later passes to the guard to judge what lies on disk.
 * Readers get copies made under the lock. A refused or failed write is only logged, so memory can
 * be ahead of the file until a later save succeeds. The probe has its own lock and cache and
 * shares nothing with the store.
 */
#include "platform-linux/resolved/dns_state_store.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/store/damaged_file.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

// Returns a reference into `object`, which must outlive its use. The helpers below throw with the
// key's name, and that text can end up in the log as the reason for a damaged file.
const JSONValue& member(const JSONValue& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(std::string("missing key ") + key);
  return *found;
}

std::string stringMember(const JSONValue& object, const char* key) {
  const JSONValue& value = member(object, key);
  if (!value.is_string()) throw std::runtime_error(std::string(key) + " is not a string");
  return value.get<std::string>();
}

bool booleanMember(const JSONValue& object, const char* key) {
  const JSONValue& value = member(object, key);
  if (!value.is_boolean()) throw std::runtime_error(std::string(key) + " is not a boolean");
  return value.get<bool>();
}

const JSONValue& arrayMember(const JSONValue& object, const char* key) {
  const JSONValue& value = member(object, key);
  if (!value.is_array()) throw std::runtime_error(std::string(key) + " is not an array");
  return value;
}

std::vector<std::string> stringList(const JSONValue& object, const char* key) {
  std::vector<std::string> list;
  for (const auto& element : arrayMember(object, key)) {
    if (!element.is_string()) throw std::runtime_error(std::string(key) + " holds a non-string");
    list.push_back(element.get<std::string>());
  }
  return list;
}

void requireObject(const JSONValue& value, const char* what) {
  if (!value.is_object()) throw std::runtime_error(std::string(what) + " is not an object");
}

}  // namespace

// Must stay in step with fromJSON: a key that is required there has to be written here, or the
// store could not read its own file.
JSONValue DNSState::toJSON() const {
  JSONValue json = JSONValue::object();
  if (exit) {
    JSONValue physical = JSONValue::array();
    for (const auto& entry : exit->physical) {
      JSONValue item = {{"link", entry.link}};
      // An unset flag is left out rather than written as false, so that fromJSON restores it as
      // unset.
      if (entry.defaultRoute) item["defaultRoute"] = *entry.defaultRoute;
      physical.push_back(std::move(item));
    }
    json["exit"] = {
        {"link", exit->link}, {"physical", std::move(physical)}, {"servers", exit->servers}};
  }
  JSONValue splits = JSONValue::array();
  for (const auto& entry : split) {
    splits.push_back({{"adopted", entry.adopted},
                      {"domain", entry.domain},
                      {"link", entry.link},
                      {"mode", entry.mode == Split::Mode::owned ? "owned" : "shared"},
                      {"owner", entry.owner},
                      {"servers", entry.servers}});
  }
  json["split"] = std::move(splits);
  json["version"] = version;
  return json;
}

// Throws at the first missing or mistyped member, so a caller gets a complete state or none. Only
// "exit" and "defaultRoute" may be absent or null. Unknown keys are ignored.
DNSState DNSState::fromJSON(const JSONValue& json) {
  requireObject(json, "the state");
  DNSState state;
  const JSONValue& version = member(json, "version");
  if (!version.is_number_integer()) throw std::runtime_error("version is not an integer");
  state.version = version.get<std::int64_t>();
  for (const auto& item : arrayMember(json, "split")) {
    requireObject(item, "a split entry");
    Split entry;
    entry.adopted = booleanMember(item, "adopted");
    entry.domain = stringMember(item, "domain");
    entry.link = stringMember(item, "link");
    const std::string mode = stringMember(item, "mode");
    // An unknown mode rejects the whole document instead of falling back to one of the two.
    if (mode == "owned")
      entry.mode = Split::Mode::owned;
    else if (mode == "shared")
      entry.mode = Split::Mode::shared;
    else
      throw std::runtime_error("unknown mode " + mode);
    entry.owner = stringMember(item, "owner");
    entry.servers = stringList(item, "servers");
    state.split.push_back(std::move(entry));
  }
  if (const auto found = json.find("exit"); found != json.end() && !found->is_null()) {
    requireObject(*found, "exit");
    Exit exit;
    exit.link = stringMember(*found, "link");
    exit.servers = stringList(*found, "servers");
    for (const auto& item : arrayMember(*found, "physical")) {
      requireObject(item, "a physical entry");
      Physical physical;
      physical.link = stringMember(item, "link");
      if (const auto flag = item.find("defaultRoute"); flag != item.end() && !flag->is_null()) {
        if (!flag->is_boolean()) throw std::runtime_error("defaultRoute is not a boolean");
        physical.defaultRoute = flag->get<bool>();
      }
      exit.physical.push_back(std::move(physical));
    }
    state.exit = std::move(exit);
  }
  return state;
}

// `path` is copied into path_ and then moved into guard_. Members are initialised in declaration
// order, so path_ has to be declared before guard_.
DNSStateStore::DNSStateStore(std::shared_ptr<FileStoring> files, std::string path, Log log,
                             Clock clock, TimeZone zone)
    : files_(std::move(files)),
      path_(path),
      log_(std::move(log)),
      guard_(std::move(path), kFileMode, kMaxStoredDocumentBytes, std::move(clock), zone) {}

namespace {

DNSState decodeDNSState(std::string_view text) {
  // The last argument turns off the parser's exceptions; bad text comes back as a discarded value
  // and is reported with one short reason.
  const JSONValue json = JSONValue::parse(text, nullptr, false);
  if (json.is_discarded()) throw std::runtime_error("not JSON");
  return DNSState::fromJSON(json);
}

}  // namespace

std::shared_ptr<DNSStateStore> DNSStateStore::load(std::shared_ptr<FileStoring> files,
                                                   std::string path, Log log, Clock clock,
                                                   TimeZone zone) {
  std::shared_ptr<DNSStateStore> store(
      new DNSStateStore(std::move(files), std::move(path), std::move(log), std::move(clock), zone));
  // The assignment happens only after decoding succeeds, so a file that fails to decode leaves
  // state_ as it was constructed. No lock is needed, as no other thread has the store yet.
  const GuardedDocumentFile::Load load = store->guard_.load(
      *store->files_, [&](std::string_view text) { store->state_ = decodeDNSState(text); });
  // A file that is there but cannot be used is the only record of what an
  // earlier run changed: it is kept, never written over.
  switch (load.read.state) {
    case StoredFileState::missing:
    case StoredFileState::read:
      break;
    case StoredFileState::damaged:
      // With a backup the damaged file has been set aside. Without one it is still in place, and
      // the log says that it will not be overwritten.
      if (load.backup) {
        store->log_("файл состояния DNS " + store->path_ + " повреждён (" + load.read.reason +
                    "), отложен в " + *load.backup + "; начинаю с пустого состояния");
      } else {
        store->log_("файл состояния DNS " + store->path_ + " повреждён (" + load.read.reason +
                    ") и не откладывается: он не будет перезаписан");
      }
      break;
    case StoredFileState::unreadable:
      store->log_("файл состояния DNS " + store->path_ + " не прочитан (" + load.read.reason +
                  "): он не будет перезаписан");
      break;
  }
  return store;
}

// Like the other readers, it returns a copy, which the caller can use after the lock is released
// but which does not follow later updates.
DNSState DNSStateStore::state() {
  std::lock_guard hold(lock_);
  return state_;
}

std::optional<DNSState::Exit> DNSStateStore::exit() {
  std::lock_guard hold(lock_);
  return state_.exit;
}

std::vector<DNSState::Split> DNSStateStore::splitEntries() {
  std::lock_guard hold(lock_);
  return state_.split;
}

std::optional<DNSState::Split> DNSStateStore::split(const std::string& domain) {
  std::lock_guard hold(lock_);
  for (const auto& entry : state_.split) {
    if (entry.domain == domain) return entry;
  }
  return std::nullopt;
}

// `change` runs with lock_ held and edits the live state. If it throws, save is skipped and the
// edits made so far stay in memory only.
void DNSStateStore::update(const std::function<void(DNSState&)>& change) {
  std::lock_guard hold(lock_);
  change(state_);
  save();
}

void DNSStateStore::clearExit() {
  std::lock_guard hold(lock_);
  state_.exit.reset();
  save();
}

// The caller must hold lock_. Errors derived from std::exception end in the log, so callers do not
// learn that the file is out of date. Each save writes the whole state, so the next successful one
// makes up for a failed one.
void DNSStateStore::save() {
  try {
    // Asked before both the removal and the write, because either would destroy a file that must
    // be kept. The decoder is run only for its exceptions; its result is dropped.
    if (const auto refusal =
            guard_.checkWrite(*files_, [](std::string_view text) { decodeDNSState(text); })) {
      log_("не удалось записать " + path_ + ": " +
           (refusal->reason.empty() ? std::string("там лежит файл, который не прочитан")
                                    : refusal->reason));
      return;
    }
    // An empty state is stored as no file at all, and the guard is told of empty text to match.
    if (state_.isEmpty()) {
      files_->remove(path_);
      guard_.wrote("");
      return;
    }
    const std::string text = state_.toJSON().dump(2) + "\n";
    files_->writeText(text, path_, kFileMode);
    // Comes after the write, so that a write that throws is not recorded as done.
    guard_.wrote(text);
  } catch (const std::exception& error) {
    log_("не удалось записать " + path_ + ": " + error.what());
  }
}

// Accepts exactly "direct" or "profile " followed by a UUID; anything else gives none. Taking the
// substring is fine for text shorter than the prefix, since the length is cut to what is there.
std::optional<ResolverFile::Owner> DNSStateStore::parseOwner(std::string_view text) {
  if (text == "direct") return ResolverFile::Owner::directList();
  constexpr std::string_view prefix = "profile ";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (auto id = UUID::parse(text.substr(prefix.size()))) return ResolverFile::Owner::profile(*id);
  return std::nullopt;
}

// The inverse of parseOwner. The direct list has to be tested first, because the profile
// identifier is dereferenced afterwards.
std::string DNSStateStore::ownerText(const ResolverFile::Owner& owner) {
  if (owner.isDirectList()) return "direct";
  return "profile " + owner.profileID()->text();
}

DNSStackProbe::DNSStackProbe(std::shared_ptr<CommandRunning> commands, LinuxTools tools,
                             ReadResolvConf readResolvConf, SteadyTimeSource clock)
    : commands_(std::move(commands)),
      tools_(std::move(tools)),
      readResolvConf_(std::move(readResolvConf)),
      clock_(std::move(clock)) {}

// Combines two checks: resolvectl must end with status 0, else the stack is unavailable; then
// resolv.conf decides between ready and bypassed. The lock is released while the command runs, so
// callers arriving together may each run it, and the last to finish sets the cache.
DNSStack DNSStackProbe::stack() {
  {
    std::lock_guard hold(lock_);
    if (cached_ && clock_() - cached_->second < kCacheTime) return cached_->first;
  }
  const CommandResult result =
      commands_->run(tools_.resolvectl, {"--no-pager", "dns"}, ResolvedClient::kReadTimeLimit);
  const DNSStack found =
      result.status == 0 ? stackFromResolvConf(readResolvConf_()) : DNSStack::unavailable;
  std::lock_guard hold(lock_);
  // The clock is read again here, so the cache time counts from the answer and not from the start
  // of the command. An unavailable result is cached as well.
  cached_.emplace(found, clock_());
  return found;
}

// Skips resolvectl and so never gives unavailable: it suits a caller that already knows the
// resolver answers. It replaces the cached answer whatever its age.
DNSStack DNSStackProbe::stackAfterAnswer() {
  const DNSStack found = stackFromResolvConf(readResolvConf_());
  std::lock_guard hold(lock_);
  cached_.emplace(found, clock_());
  return found;
}

void DNSStackProbe::forget() {
  std::lock_guard hold(lock_);
  cached_.reset();
}

DNSStack DNSStackProbe::stackFromResolvConf(const std::optional<std::string>& text) {
  if (!text) return DNSStack::bypassed;
  for (std::string_view line : ToolText::split(*text, '\n')) {
    const auto pieces = ToolText::split(line, ' ');
    if (pieces.size() >= 2 && pieces[0] == "nameserver" && pieces[1] == "127.0.0.53")
      return DNSStack::ready;
  }
  return DNSStack::bypassed;
}

std::optional<std::string> DNSStackProbe::readResolvConf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  // Checks the file's stream, not `text`: copying an empty file sets the fail bit on `text` alone,
  // and such a file gives an empty string rather than none.
  if (file.bad()) return std::nullopt;
  const std::string contents = text.str();
  // Text that is not UTF-8 is treated like a file that cannot be read, which stackFromResolvConf
  // takes as bypassed.
  if (!isValidUTF8(contents)) return std::nullopt;
  return contents;
}

}  // namespace pelorin
