/*
 * Narrows a GoogleTest run to the cases whose source files lie under one folder, by rewriting
 * GoogleTest's filter flag. selectTestArea first takes its own flag out of the arguments, then
 * walks the registered cases twice: once to gather the names inside the folder that pass the
 * current filter, once to refuse a name that an outside case shares. The filter knows names and
 * not files, so that second walk has to come before the new filter is set. The matchers above it
 * apply the filter's pattern rules to one name at a time.
 */
#include "testlab/programs/test_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pelorin::testlab {
namespace {

bool matchesPattern(std::string_view name, std::string_view pattern) {
  // Iterative wildcard match: the last '*' seen takes one more character
  // whenever the rest fails.
  std::size_t n = 0, p = 0, starPattern = std::string_view::npos, starName = 0;
  // With name "abc" and pattern "a*c", the star is noted at name index 1, 'b' fails against 'c',
  // the star takes 'b', and 'c' then matches.
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matchesAny(std::string_view name, std::string_view patterns) {
  while (true) {
    const std::size_t colon = patterns.find(':');
    if (matchesPattern(name, patterns.substr(0, colon))) return true;
    // Tested after the match, since without a colon substr took the whole rest: the last pattern
    // still gets its turn.
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

// A file or folder of a case as a normal absolute path: a
// compiler cache that shares its entries between build trees (ccache's
// base_dir) passes the compiler a path relative to the build tree, where
// the compiler runs.
std::string normalPath(std::filesystem::path path) {
  // With a build folder /src/build, "../net/a.cpp" becomes "/src/net/a.cpp". The normalising works
  // on the text alone and follows no symbolic links.
  if (path.is_relative()) path = std::filesystem::path(PELORIN_TEST_BUILD_DIR) / path;
  return path.lexically_normal().string();
}

std::string fullNameOf(const testing::TestInfo& test) {
  return std::string(test.test_suite_name()) + "." + test.name();
}

}  // namespace

bool matchesTestFilter(const char* fullName, const char* filter) {
  const std::string_view all(filter);
  const std::size_t dash = all.find('-');
  const std::string_view positive = all.substr(0, dash);
  // "Net.*-Net.Slow" splits into "Net.*" and "Net.Slow"; "-Net.Slow" leaves the positive part
  // empty, which lets every other name through.
  const std::string_view negative =
      dash == std::string_view::npos ? std::string_view() : all.substr(dash + 1);
  if (!positive.empty() && !matchesAny(fullName, positive)) return false;
  return negative.empty() || !matchesAny(fullName, negative);
}

bool selectTestArea(int& argc, char** argv) {
  static constexpr std::string_view flag = "--area=";
  std::string area;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(flag)) {
      area = argv[i] + flag.size();
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  if (area.empty()) return true;
  // The closing slash keeps "/src/net" from also taking "/src/network/a.cpp"; a doubled slash is
  // folded by the normalising.
  area = normalPath(area + "/");

  const std::string filter = GTEST_FLAG_GET(filter);
  testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  std::vector<std::string> selected;
  std::unordered_set<std::string> inArea;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!normalPath(test.file()).starts_with(area)) continue;
      const std::string name = fullNameOf(test);
      // Noted before the filter is asked, so a shared name is reported even when the current
      // filter would drop the case.
      inArea.insert(name);
      if (matchesTestFilter(name.c_str(), filter.c_str())) selected.push_back(name);
    }
  }
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (normalPath(test.file()).starts_with(area)) continue;
      const std::string name = fullNameOf(test);
      if (inArea.contains(name)) {
        std::cerr << "The case " << name << " of " << test.file()
                  << " has the name of a case under " << area
                  << ": rename one of them, so that --area can tell them apart.\n";
        return false;
      }
    }
  }
  std::string narrowed;
  for (const std::string& name : selected) {
    if (!narrowed.empty()) narrowed += ':';
    narrowed += name;
  }
  // No case of the area passes the filter: a filter that selects none.
  GTEST_FLAG_SET(filter, narrowed.empty() ? std::string("-*") : narrowed);
  return true;
}

}  // namespace pelorin::testlab
