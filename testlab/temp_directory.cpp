/*
 * Leaves choosing the name and creating the directory to one mkdtemp call.
 */
#include "testlab/temp_directory.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace pelorin::testlab {

TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // The error_code overload keeps a filesystem error from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pelorin::testlab
