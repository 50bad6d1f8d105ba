/*
 * Finds out what a test lacks (root, a tool, the lab) and whether that lack should skip the test
 * or fail it. Each check returns no value when nothing is missing, otherwise a Shortfall with the
 * reason and the outcome, which endTestFor turns into a GoogleTest result. Root and CI come in as
 * arguments to the rules, while haveRoot and runningInCI read them from the process.
 */
#include "testlab/requirements.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "testlab/lab_shortfall.h"

namespace pelorin::testlab {

// A lack is skipped only outside CI and for something the package list does not name; a listed
// package is demanded on every machine.
WhenMissing whenMissing(bool inCI, bool listedPackage) {
  return inCI || listedPackage ? WhenMissing::fail : WhenMissing::skip;
}

bool haveRoot() {
  return ::geteuid() == 0;
}

bool runningInCI() {
  const char* value = std::getenv("CI");
  // Only the exact text "true" counts; CI=1 is taken as not in CI.
  return value != nullptr && std::string(value) == "true";
}

std::optional<Shortfall> rootShortfall(bool isRoot, bool inCI) {
  if (isRoot) return std::nullopt;
  return Shortfall{"needs root (private network namespaces, files of other users)",
                   whenMissing(inCI, false)};
}

// A program that is not in the table gives no value, and toolShortfall then treats it as unlisted:
// skipped outside CI, failed in it.
std::optional<std::string> packageOf(const std::string& program) {
  static const std::map<std::string, std::string> packages{
      {"base64", "coreutils"},   {"dnsmasq", "dnsmasq-base"},
      {"ip", "iproute2"},        {"od", "coreutils"},
      {"ping", "iputils-ping"},  {"python3", "python3"},
      {"radvd", "radvd"},        {"tcpdump", "tcpdump"},
      {"wg", "wireguard-tools"}, {"wireguard-go", "wireguard-go"},
      {"xdg-open", "xdg-utils"},
  };
  // A program given by its path is known by its file name.
  const std::size_t slash = program.rfind('/');
  auto found = packages.find(slash == std::string::npos ? program : program.substr(slash + 1));
  if (found == packages.end()) return std::nullopt;
  return found->second;
}

bool packageListed(const std::string& package) {
  std::ifstream list(PELORIN_PACKAGE_LIST);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream words(line);
    std::string word;
    // Only the first word of a line is compared, so text after the package name does no harm and
    // blank lines match nothing. A list that cannot be opened counts as naming no package.
    if (words >> word && word == package) return true;
  }
  return false;
}

std::optional<std::string> findProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // As in a shell, a name with a slash is taken as a path and PATH is not searched.
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH stands for the current folder: "/usr/bin::/bin" tries "./wg" between
    // the two.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<Shortfall> toolShortfall(const std::string& program, bool inCI) {
  if (findProgram(program)) return std::nullopt;
  const std::optional<std::string> package = packageOf(program);
  const bool listed = package && packageListed(*package);
  std::string reason = "needs " + program;
  if (package) reason += " (package " + *package + ")";
  // For a missing wg the reason reads "needs wg (package wireguard-tools), which is missing".
  return Shortfall{reason + ", which is missing", whenMissing(inCI, listed)};
}

namespace {

std::optional<Shortfall> forTests(const std::optional<LabShortfall>& missing) {
  if (!missing) return std::nullopt;
  // CI has no say here: setUp alone decides between skip and fail.
  return Shortfall{missing->reason, missing->setUp ? WhenMissing::skip : WhenMissing::fail};
}

}  // namespace

std::optional<Shortfall> labShortfall() {
  // Without root the lab is not looked at and no shortfall is given; a caller has to ask
  // rootShortfall for that one.
  if (!haveRoot()) return std::nullopt;
  return forTests(checkoutLabShortfall());
}

std::optional<Shortfall> labShortfall(const std::string& labScript, const std::string& mountTable) {
  return forTests(labScriptShortfall(labScript, mountTable));
}

void endTestFor(const Shortfall& shortfall) {
  // Outside a running case there is no result to mark, so the reason travels as an ordinary
  // exception.
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
    throw std::runtime_error(shortfall.reason);
  }
  const auto type = shortfall.then == WhenMissing::fail ? ::testing::TestPartResult::kFatalFailure
                                                        : ::testing::TestPartResult::kSkip;
  ::testing::internal::AssertHelper(type, __FILE__, __LINE__, shortfall.reason.c_str()) =
      ::testing::Message();
  // The result is already recorded above; the throw leaves the test body even from nested helpers,
  // where a plain return would only end the helper. GoogleTest takes this exception type as
  // already reported and adds no second failure.
  throw ::testing::AssertionException(
      ::testing::TestPartResult(type, __FILE__, __LINE__, shortfall.reason.c_str()));
}

}  // namespace pelorin::testlab
