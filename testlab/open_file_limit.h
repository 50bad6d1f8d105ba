#pragma once

#include <sys/resource.h>

namespace pelorin::testlab {

// While it lives, the process cannot open one more file: every open, pipe
// or socket fails with EMFILE, as on a system out of descriptors. Files
// already open stay usable. Nothing else of the process may open files
// meanwhile (tests that start threads must not use it while they run).
// The undefined-behaviour sanitizer needs a pipe to check an object's type
// the first time it meets that type: run the code under test once before,
// so that no type is new while the descriptors are exhausted.
class OpenFilesExhausted {
 public:
  OpenFilesExhausted();
  ~OpenFilesExhausted();
  OpenFilesExhausted(const OpenFilesExhausted&) = delete;
  OpenFilesExhausted& operator=(const OpenFilesExhausted&) = delete;

 private:
  rlimit previous_{};
};

}  // namespace pelorin::testlab
