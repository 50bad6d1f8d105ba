#include "testlab/programs/test_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlab/lab_process.h"

namespace pelorin::test_area_test {
namespace {

struct FilterCase {
  const char* name;
  const char* filter;
  bool passes;
};

TEST(TestAreaFilter, MatchesAsGoogleTestDoes) {
  const std::vector<FilterCase> cases = {
      {"A.b", "", true},
      {"A.b", "*", true},
      {"A.b", "A.*", true},
      {"A.b", "B.*", false},
      {"A.b", "B.*:A.b", true},
      {"A.b", "-A.*", false},
      {"A.b", "-B.*", true},
      {"A.b", "*-A.b", false},
      {"A.b", "*.*-B.*:A.*", false},
      {"A.bc", "A.b?", true},
      {"A.b", "A.b?", false},
      {"A.aXbXc", "A.*b*c", true},
      {"A.ab", "A.*b*c", false},
      {"A.b", "A.", false},
      {"Lab/Suite.Case/0", "Lab/Suite.*", true},
      {"Lab/Suite.Case/0", "-Lab/Suite.*:Other.*", false},
      {"Other.Case", "-Lab/Suite.*:Other.*", false},
      {"Third.Case", "-Lab/Suite.*:Other.*", true},
  };
  for (const FilterCase& item : cases) {
    EXPECT_EQ(testlab::matchesTestFilter(item.name, item.filter), item.passes)
        << item.name << " against " << item.filter;
  }
}

// The cases this program lists when run again with `arguments` (the test
// runs from its area folder, testlab/).
std::string listed(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/proc/self/exe", "--gtest_list_tests"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const testlab::ProgramResult run = testlab::runProgram(argv);
  EXPECT_TRUE(run.ok()) << run.output;
  return run.output;
}

TEST(TestAreaSelection, AnAreaRunsItsOwnCasesWithinTheFilter) {
  const std::string here = std::filesystem::current_path().string();
  const std::string both = "--gtest_filter=TestArea*-TestAreaSelection.*";

  const std::string area = listed({"--area=" + here + "/", both});
  EXPECT_NE(area.find("TestAreaFilter."), std::string::npos) << area;
  EXPECT_EQ(area.find("TestAreaSelection."), std::string::npos) << area;

  // The same folder spelled another way, and without its closing slash.
  EXPECT_EQ(listed({"--area=" + here + "/../testlab", both}), area);

  // A folder that holds none of the program's cases runs none.
  const std::string other = listed({"--area=" + here + "/dns/", both});
  EXPECT_EQ(other.find("TestArea"), std::string::npos) << other;

  // Without an area every case that passes the filter runs.
  const std::string all = listed({"--gtest_filter=TestArea*"});
  EXPECT_NE(all.find("TestAreaSelection."), std::string::npos) << all;
}

}  // namespace
}  // namespace pelorin::test_area_test
