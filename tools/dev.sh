#!/usr/bin/env bash
# Sets up what is missing on a Debian 12 machine, builds, and runs Pelorin or
# its tests.
#
#   tools/dev.sh run     install missing packages, build, start Pelorin in a sandbox
#                        of network namespaces (tools/sandbox.sh): the service,
#                        the agent and the interface (on $DISPLAY, or on a private
#                        Xvfb whose screen is saved as a picture) until Ctrl-C
#   tools/dev.sh test    install missing packages, build, run every test
#   tools/dev.sh build   build only (no package step)
#   tools/dev.sh package install missing packages, build the Debian package
#                        build/release/pelorin_<version>_<arch>.deb
#   tools/dev.sh install install missing packages, build the package and install
#                        it with apt on this computer, which starts the service
#                        (as root; a desktop, not CI)
#   tools/dev.sh install-packages PACKAGE...
#                        install packages as the set-up step does: no service
#                        of theirs starts, none stays enabled
#   tools/dev.sh install-files ROOT BUILD
#                        put the built programs and units of BUILD under ROOT
#                        (no build, no group, no systemctl: what tests check)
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
    install_without_services "${missing[@]}"
  fi
}

# Where the packages go: the computer's own root; the tests of the set-up
# step give a scratch root and a stand-in for apt-get.
system_root="${PELORIN_SYSTEM_ROOT:-}"
apt_get="${PELORIN_APT_GET:-apt-get}"

# The units enabled under the root (the links systemctl enable makes).
enabled_units() {
  find "$system_root/etc/systemd/system" \( -path '*.wants/*' -o -path '*.requires/*' \) \
    -type l -printf '%f\n' 2>/dev/null | sort -u
}

# Installs packages that the build and the tests need without starting or
# enabling a service on the computer: openssh-server, for one, would
# otherwise leave an SSH server on port 22 at every boot. While they
# install, a policy-rc.d refuses every start (one the computer has of its
# own stays and decides); the units that their install enabled are then
# disabled. What was enabled before stays as it was.
install_without_services() {
  local before policy="$system_root/usr/sbin/policy-rc.d" own_policy="" unit status=0
  before="$(enabled_units)"
  if [[ ! -e "$policy" ]]; then
    mkdir -p "$(dirname "$policy")"
    printf '#!/bin/sh\n# tools/dev.sh: no service starts while the packages install.\nexit 101\n' \
      >"$policy"
    chmod 0755 "$policy"
    own_policy=1
  fi
  "$apt_get" install -y --no-install-recommends "$@" || status=$?
  [[ -z "$own_policy" ]] || rm -f "$policy"
  for unit in $(comm -13 <(printf '%s\n' "$before") <(enabled_units)); do
    echo "Disabling $unit: its package was installed for the build or the tests only"
    if [[ -n "$system_root" ]] || ! systemctl disable --quiet "$unit" 2>/dev/null; then
      # The links themselves, with the unit's aliases (systemctl's work
      # where it cannot run, and under a scratch root).
      find "$system_root/etc/systemd/system" -type l \( -name "$unit" -o -lname "*/$unit" \) -delete
    fi
  done
  return "$status"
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
# sanitizers' stack traces, and much quicker to build than full debug data),
# compiled by clang 16, which builds them in half the core time of g++ 12
# (the build that ships stays with g++).
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPELORIN_BUILD_BENCHMARKS=OFF
  -DCMAKE_CXX_COMPILER=clang++-16)
# The optimised build: it also takes Debian's hardening flags from
# dpkg-buildflags (cmake/PelorinBuild.cmake; -DPELORIN_HARDENING=OFF leaves
# them out, to measure what they cost).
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

# How many tests run at once: most of them wait (for namespaces, child
# programs, timers) far more than they compute, so three a core, and no more
# than one for every 1.5 GB of memory (a sanitized lab test with its
# programs takes up to about that).
test_jobs() {
  local memory_kb
  memory_kb="$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)"
  local by_memory=$((memory_kb / 1572864)) by_cores=$((jobs * 3))
  ((by_memory >= 1)) || by_memory=1
  echo $((by_cores < by_memory ? by_cores : by_memory))
}

# seed_test_costs <build dir> <name>: a build that has not run its tests
# yet gets the recorded time of each test (.ci/test-costs/<name>.txt, in
# CTest's own format), so that CTest starts the longest tests first instead
# of finding them last; after a run CTest keeps its own figures there.
seed_test_costs() {
  local costs="$1/Testing/Temporary/CTestCostData.txt"
  if [[ ! -e "$costs" ]]; then
    install -D -m 0644 ".ci/test-costs/$2.txt" "$costs"
  fi
}

# test_stage <title> <build dir> <ctest options...>: one stage of tests,
# closed by a line that counts the CTest tests and the cases they ran,
# passed and skipped (tools/test_summary.py), whether they passed or not.
test_stage() {
  local title="$1" dir="$2" started=$SECONDS status=0
  shift 2
  echo "== $title"
  ctest --test-dir "$dir" "$@" || status=$?
  echo "== $title: $((SECONDS - started)) s"
  /usr/bin/python3 tools/test_summary.py "$title" "$dir" || true
  return "$status"
}

run_tests() {
  # clang's sanitizers name the functions of a stack with LLVM's symbolizer
  # of their own version; without it a report shows bare addresses and no
  # suppression (which matches function names) applies.
  local symbolizer=external_symbolizer_path=/usr/lib/llvm-16/bin/llvm-symbolizer
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:$symbolizer"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:$symbolizer"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tools/tsan.supp:$symbolizer"

  local started=$SECONDS tests_at_once
  tests_at_once="$(test_jobs)"
  stage "Formatting" check_formatting
  stage "Build with AddressSanitizer and UndefinedBehaviorSanitizer" \
    configure_and_build build/asan all "${sanitized[@]}" -DPELORIN_SANITIZE=address
  seed_test_costs build/asan asan
  test_stage "Tests (ASan + UBSan)" build/asan \
    --output-on-failure --parallel "$tests_at_once" -LE 'bench|journeys'
  test_stage "Journeys" build/asan --output-on-failure -L journeys
  stage "Build with ThreadSanitizer (tests that start threads)" \
    configure_and_build build/tsan threaded_tests "${sanitized[@]}" -DPELORIN_SANITIZE=thread
  seed_test_costs build/tsan tsan
  test_stage "Tests (TSan)" build/tsan \
    --output-on-failure --parallel "$tests_at_once" -L threads --no-tests=ignore
  stage "Optimised build (programs and benchmarks)" \
    configure_and_build build/release all "${optimised[@]}"
  test_stage "Benchmarks" build/release --verbose -L bench --no-tests=ignore
  stage "Debian package (lintian, contents, install and purge)" check_package
  echo "== All stages: $((SECONDS - started)) s"
}

# install_files <root> <build dir>: the programs under /usr/lib/pelorin,
# pelorinctl on the PATH, the systemd units, and the socket directory (kept
# across boots by tmpfiles.d).
install_files() {
  local root="${1%/}" build="$2"
  local lib="$root/usr/lib/pelorin"
  install -d -m 0755 "$lib" "$root/usr/bin" "$root/etc/systemd/system" "$root/usr/lib/tmpfiles.d"
  install -m 0755 "$build/bin/pelorin-daemon" "$build/bin/pelorinctl" "$lib/"
  if [[ -x "$build/lib/pelorin/openfortivpn" ]]; then
    install -m 0755 "$build/lib/pelorin/openfortivpn" "$lib/"
  fi
  ln -sfn ../lib/pelorin/pelorinctl "$root/usr/bin/pelorinctl"
  install -m 0644 "$build/systemd/pelorin-daemon.service" \
    "$build/systemd/pelorin-daemon-cleanup.service" "$root/etc/systemd/system/"
  echo "d /run/pelorin 0755 root root -" >"$root/usr/lib/tmpfiles.d/pelorin.conf"
  chmod 0644 "$root/usr/lib/tmpfiles.d/pelorin.conf"
  install -d -m 0755 "$root/run/pelorin"
}

# build_package: the Debian package of the optimised build.
build_package() {
  configure_and_build build/release package "${optimised[@]}"
}

# check_package: builds the package and runs its checks (packaging/package_test.sh).
check_package() {
  build_package
  local status=0
  ctest --test-dir build/release --output-on-failure -L package || status=$?
  /usr/bin/python3 tools/test_summary.py "Debian package" build/release || true
  return "$status"
}

# install_package: this computer gets the package, through apt so that its
# dependencies come too (again when the version is the same: a rebuild); its
# scripts create the group and start the service.
install_package() {
  if ((EUID != 0)); then
    echo "tools/dev.sh install: run it as root" >&2
    exit 1
  fi
  build_package
  local version
  version="$(build/release/bin/pelorin-daemon --version)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall \
    "./build/release/pelorin_${version}_$(dpkg --print-architecture).deb"
  echo "Installed. Add users with: usermod -aG pelorin USER (they sign in again)"
}

case "${1:-}" in
  run)
    install_missing_packages
    configure_and_build build/release all "${optimised[@]}"
    echo "Built programs:"
    programs_in build/release
    bash tools/sandbox.sh build/release
    ;;
  test)
    install_missing_packages
    run_tests
    ;;
  build)
    configure_and_build build/release all "${optimised[@]}"
    ;;
  package)
    install_missing_packages
    build_package
    ;;
  install)
    install_missing_packages
    install_package
    ;;
  install-files)
    install_files "${2:?install-files ROOT BUILD}" "${3:?install-files ROOT BUILD}"
    ;;
  install-packages)
    shift
    install_without_services "${@:?install-packages PACKAGE...}"
    ;;
  *)
    echo "usage: tools/dev.sh run|test|build|package|install|install-files ROOT BUILD|install-packages PACKAGE..." >&2
    exit 2
    ;;
esac
