/*
 * Keeps each thread's full name in thread-local storage and gives the kernel a shortened one.
 */
#include "core/base/thread_name.h"

#include <pthread.h>

namespace pelorin::ThreadName {

namespace {

thread_local std::string currentName;

constexpr std::size_t kKernelNameLimit = 15;

std::string kernelName(std::string_view name) {
  constexpr std::string_view prefix = "pelorin.";
  // A name that fits keeps its prefix.
  if (name.size() > kKernelNameLimit && name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return std::string(name.substr(0, kKernelNameLimit));
}

}  // namespace

void set(std::string_view name) {
  currentName = std::string(name);
  // Linux refuses a longer name outright rather than cutting it, hence the shortening first.
  pthread_setname_np(pthread_self(), kernelName(name).c_str());
}

std::string current() {
  return currentName;
}

}  // namespace pelorin::ThreadName
