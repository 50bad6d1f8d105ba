#!/usr/bin/env bash
# Coverage-guided fuzzing of the readers that take outside input, with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   tools/fuzz.sh [seconds per target] [target name filter]
#
# Each target (a *_fuzz.cpp file) starts from its corpus, testdata/fuzz/<name>/
# beside it, and the inputs that reach new code are merged back into that
# folder: commit them. A crash, leak or hang stops with the input saved as
# crash-*, leak-* or timeout-* in build/fuzz/findings. Every test build
# replays the corpus (CTest tests *_fuzz_corpus).
#
# Needs clang 14 and its runtime (Debian: clang-14 libclang-rt-14-dev), which
# it installs when they are missing.
set -euo pipefail

if ! command -v clang++-14 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
seconds="${1:-180}"
filter="${2:-}"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DPELORIN_SANITIZE=address -DPELORIN_FUZZ=ON -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_BENCHMARKS=OFF >/dev/null

mapfile -t sources < <(git ls-files '*_fuzz.cpp'; git ls-files --others --exclude-standard '*_fuzz.cpp')
findings="build/fuzz/findings"
mkdir -p "$findings"
for source in "${sources[@]}"; do
  name="$(basename "$source" .cpp)"
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  target="pelorin_$name"
  corpus="$(dirname "$source")/testdata/fuzz/$name"
  cmake --build build/fuzz --target "$target" >/dev/null
  mkdir -p "$corpus"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  echo "== $name: ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "$corpus" 2>&1 | grep -E '^(#[0-9]+\s+DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' || true
  if compgen -G "$findings/$name-*" >/dev/null; then
    echo "$name: findings in $findings" >&2
    exit 1
  fi
  "build/fuzz/bin/$target" -merge=1 -max_len=65536 "$corpus" "$work" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files' || true
  rm -rf "$work"
done
