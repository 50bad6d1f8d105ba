// The main of the library test programs: every case of the program, or with
// --area=<folder/> the cases of one area folder (testlab/programs/test_area.h).
#include <gtest/gtest.h>

#include "testlab/programs/test_area.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!pelorin::testlab::selectTestArea(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}
