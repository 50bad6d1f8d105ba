#pragma once

#include <string>
#include <vector>

#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// A private copy of one of the build's programs, with the build's own shared
// libraries it loads, in a folder under the system's temporary folder that
// every user may read and run. A test that runs a program as another user
// (nobody, a throwaway account) runs the copy: a checkout in root's home
// (/root, 0700) is out of every other user's reach, and the program would
// not even load its libraries there. The system's libraries stay where
// they are.
class ReadableProgramCopy {
 public:
  // Throws std::runtime_error when the program or a library cannot be copied.
  explicit ReadableProgramCopy(const std::string& program);
  ReadableProgramCopy(const ReadableProgramCopy&) = delete;
  ReadableProgramCopy& operator=(const ReadableProgramCopy&) = delete;

  // The copied program.
  std::string path() const;
  // The command that runs the copy with its libraries: env LD_LIBRARY_PATH=…
  // path, with the sanitizers' options of this process naming copies of
  // their suppressions files.
  std::vector<std::string> command() const;

 private:
  TempDirectory folder_;
  std::string name_;
  std::vector<std::string> sanitizerOptions_;
};

}  // namespace pelorin::testlab
