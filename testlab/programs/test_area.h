#pragma once

namespace pelorin::testlab {

// The tests of one library (and label) build into one program, and CTest
// runs each area folder's tests as a test of its own: with --area=<folder/>
// the program runs only the cases defined in files under that folder (by
// the file GoogleTest records for each), within the filter it was given
// (--gtest_filter, GTEST_FILTER). Without --area every case runs.
//
// Call after testing::InitGoogleTest: it takes --area out of argc/argv and
// narrows GoogleTest's filter to the area's cases by their full names.
// False, with the reason on standard error, when a name the area selects
// also names a case outside it (the filter cannot tell them apart).
bool selectTestArea(int& argc, char** argv);

// Whether a case's full name (Suite.Name) passes a GoogleTest filter:
// patterns with * and ? separated by ':', the negative ones after the
// first '-'; no positive pattern selects every name.
bool matchesTestFilter(const char* fullName, const char* filter);

}  // namespace pelorin::testlab
