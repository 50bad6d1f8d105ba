#!/usr/bin/env bash
# Sets up what is missing on a Debian 12 machine, builds, and runs Pelorin or
# its tests.
#
#   tools/dev.sh run     install missing packages, build, start the programs
#   tools/dev.sh test    install missing packages, build, run every test
#   tools/dev.sh build   build only (no package step)
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"

install_missing_packages() {
  local wanted missing=()
  mapfile -t wanted < <(grep -Ev '^\s*(#|$)' tools/debian-packages.txt)
  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# configure_and_build <build dir> [target] -- <cmake options...>
configure_and_build() {
  local dir="$1" target="$2"
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs" --target "$target"
}

programs_in() {
  local dir="$1" program found=0
  for program in pelorin-daemon pelorinctl pelorin-agent pelorin-ui; do
    if [[ -x "$dir/bin/$program" ]]; then
      echo "  $program: $dir/bin/$program"
      found=1
    fi
  done
  ((found)) || echo "  (no programs yet: the core and platform libraries are built)"
}

# Sanitizer builds: no optimisation, line tables only (enough for the
# sanitizers' stack traces, and much quicker to build than full debug data).
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPELORIN_BUILD_BENCHMARKS=OFF)
optimised=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DPELORIN_BUILD_TESTS=OFF)

# stage <title> <command...>: runs one step of the test command and prints
# how long it took, so the budget of each stage shows in CI's log.
stage() {
  local title="$1" started=$SECONDS
  shift
  echo "== $title"
  "$@"
  echo "== $title: $((SECONDS - started)) s"
}

# The C and C++ sources follow .clang-format; the first stage says which do not.
check_formatting() {
  local sources=()
  mapfile -t sources < <(find core platform-linux testlab tools bench daemon ctl agent ui \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -not -path '*/testdata/*' 2>/dev/null | sort)
  if ! clang-format --dry-run -Werror "${sources[@]}" >/dev/null 2>&1; then
    echo "These files do not follow .clang-format (run clang-format -i on them):" >&2
    for source in "${sources[@]}"; do
      clang-format --dry-run -Werror "$source" >/dev/null 2>&1 || echo "  $source" >&2
    done
    return 1
  fi
}

run_tests() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tools/tsan.supp"

  local started=$SECONDS
  stage "Formatting" check_formatting
  stage "Build with AddressSanitizer and UndefinedBehaviorSanitizer" \
    configure_and_build build/asan all "${sanitized[@]}" -DPELORIN_SANITIZE=address
  stage "Tests (ASan + UBSan)" \
    ctest --test-dir build/asan --output-on-failure --parallel "$jobs" -LE bench
  stage "Build with ThreadSanitizer (tests that start threads)" \
    configure_and_build build/tsan threaded_tests "${sanitized[@]}" -DPELORIN_SANITIZE=thread
  stage "Tests (TSan)" \
    ctest --test-dir build/tsan --output-on-failure --parallel "$jobs" -L threads --no-tests=ignore
  stage "Optimised build (programs and benchmarks)" \
    configure_and_build build/release all "${optimised[@]}"
  stage "Benchmarks" \
    ctest --test-dir build/release --verbose -L bench --no-tests=ignore
  echo "== All stages: $((SECONDS - started)) s"
}

case "${1:-}" in
  run)
    install_missing_packages
    configure_and_build build/release all "${optimised[@]}"
    echo "Built programs:"
    programs_in build/release
    ;;
  test)
    install_missing_packages
    run_tests
    ;;
  build)
    configure_and_build build/release all "${optimised[@]}"
    ;;
  *)
    echo "usage: tools/dev.sh run|test|build" >&2
    exit 2
    ;;
esac
