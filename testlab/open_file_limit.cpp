#include "testlab/open_file_limit.h"

#include <unistd.h>

#include <stdexcept>

namespace pelorin::testlab {

OpenFilesExhausted::OpenFilesExhausted() {
  if (::getrlimit(RLIMIT_NOFILE, &previous_) != 0) throw std::runtime_error("getrlimit failed");
  // The lowest free descriptor number: with the limit there, no new one fits.
  const int lowestFree = ::dup(STDIN_FILENO);
  if (lowestFree < 0) throw std::runtime_error("dup failed");
  ::close(lowestFree);
  rlimit exhausted = previous_;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
  if (::setrlimit(RLIMIT_NOFILE, &exhausted) != 0) throw std::runtime_error("setrlimit failed");
}

OpenFilesExhausted::~OpenFilesExhausted() {
  ::setrlimit(RLIMIT_NOFILE, &previous_);
}

}  // namespace pelorin::testlab
