#!/usr/bin/env bash
# The build's version and source date (cmake/pelorin_version_files.cmake),
# from scratch git checkouts whose commits carry chosen times:
#   - a commit's version is the release number, "+git", the commit's UTC
#     date and time and its short hash; its source date is the commit's time;
#   - a later commit's version sorts after the earlier one's, as dpkg and apt
#     compare versions (so installing the newer package upgrades), the first
#     after the bare release, and the next release after both;
#   - changes to tracked files add ".dirty"; new untracked files and file
#     times alone do not;
#   - SOURCE_DATE_EPOCH, given, is the source date, and the version stays,
#     also when the build runs the step (cmake/source_date_run.sh sets the
#     variable for every step of the build from the last run's result);
#   - outside a checkout (a tarball unpacked inside another repository) the
#     version is the release number and the source date the time of the
#     tarball's CMakeLists.txt;
#   - a file is written again only when what it holds changes.
#
#   cmake/pelorin_version_files_test.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$here/pelorin_version_files.cmake"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/pelorin-version-test-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

check() {
  local what="$1" got="$2" wanted="$3"
  if [[ "$got" != "$wanted" ]]; then
    echo "FAILED: $what: got \"$got\", wanted \"$wanted\"" >&2
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

later() {
  local what="$1" newer="$2" older="$3"
  if dpkg --compare-versions "$newer" gt "$older"; then
    echo "ok: $what"
  else
    echo "FAILED: $what: $newer does not sort after $older" >&2
    failures=$((failures + 1))
  fi
}

# versions SOURCE OUT: runs the script (with no SOURCE_DATE_EPOCH unless the
# caller exports one for it in PELORIN_TEST_EPOCH).
versions() {
  env -u SOURCE_DATE_EPOCH ${PELORIN_TEST_EPOCH:+SOURCE_DATE_EPOCH=$PELORIN_TEST_EPOCH} \
    cmake -DPELORIN_RELEASE=2.3.28 "-DPELORIN_SOURCE_DIR=$1" "-DPELORIN_VERSION_DIR=$2" \
    -P "$script"
}
version() { cat "$1/version"; }
epoch() { cat "$1/source-date-epoch"; }

commit() {
  local checkout="$1" time="$2"
  GIT_AUTHOR_DATE="@$time +0000" GIT_COMMITTER_DATE="@$time +0000" git -C "$checkout" \
    -c user.name=Test -c user.email=test@pelorin.example commit --quiet --allow-empty -am "at $time"
}
hash_of() { git -C "$1" log -1 --format=%H | cut -c1-7; }

checkout="$scratch/checkout"
git init --quiet "$checkout"
echo "project(Pelorin)" >"$checkout/CMakeLists.txt"
git -C "$checkout" add CMakeLists.txt
# 2023-11-14 22:13:20 UTC
commit "$checkout" 1700000000
versions "$checkout" "$scratch/first"
first="$(version "$scratch/first")"
check "a commit's version" "$first" "2.3.28+git20231114.221320.$(hash_of "$checkout")"
check "a commit's source date" "$(epoch "$scratch/first")" 1700000000
check "the programs' version text" "$(grep -o 'kBuildVersion\[\] = "[^"]*"' "$scratch/first/build_version.cpp")" \
  "kBuildVersion[] = \"$first\""

# 100 seconds later.
commit "$checkout" 1700000100
versions "$checkout" "$scratch/second"
second="$(version "$scratch/second")"
check "the next commit's version" "$second" "2.3.28+git20231114.221500.$(hash_of "$checkout")"
later "a later commit sorts after an earlier one" "$second" "$first"
later "a commit sorts after the bare release" "$first" 2.3.28
later "the next release sorts after the commits before it" 2.3.29 "$second"

touch -d @1500000000 "$checkout/CMakeLists.txt"
echo "new" >"$checkout/untracked.txt"
versions "$checkout" "$scratch/second"
check "new untracked files and file times leave the version" "$(version "$scratch/second")" "$second"

echo "changed" >>"$checkout/CMakeLists.txt"
versions "$checkout" "$scratch/dirty"
check "changes to tracked files" "$(version "$scratch/dirty")" "$second.dirty"
check "a dirty tree's source date is its commit's" "$(epoch "$scratch/dirty")" 1700000100
later "a dirty tree sorts after its commit" "$(version "$scratch/dirty")" "$second"
git -C "$checkout" checkout --quiet CMakeLists.txt

PELORIN_TEST_EPOCH=1234567890 versions "$checkout" "$scratch/given"
check "a given SOURCE_DATE_EPOCH is the source date" "$(epoch "$scratch/given")" 1234567890
check "a given SOURCE_DATE_EPOCH leaves the version" "$(version "$scratch/given")" "$second"

# The build runs the step through source_date_run.sh, with the last run's
# source date set: a new commit still moves it, and the caller's stays.
relaunch() {
  env -u SOURCE_DATE_EPOCH -u PELORIN_GIVEN_SOURCE_DATE "$@" sh "$here/source_date_run.sh" \
    "$scratch/first/source-date-epoch" cmake -DPELORIN_RELEASE=2.3.28 \
    "-DPELORIN_SOURCE_DIR=$checkout" "-DPELORIN_VERSION_DIR=$scratch/relaunched" -P "$script"
}
relaunch
check "run by the build after a new commit, the source date" "$(epoch "$scratch/relaunched")" 1700000100
relaunch SOURCE_DATE_EPOCH=1234567890
check "run by the build, the caller's SOURCE_DATE_EPOCH" "$(epoch "$scratch/relaunched")" 1234567890

# Written again only when it changes: the next build recompiles nothing.
touch -d @1000000000 "$scratch/second"/*
versions "$checkout" "$scratch/second"
check "unchanged files keep their times" \
  "$(stat -c %Y "$scratch/second/version" "$scratch/second/source-date-epoch" "$scratch/second/build_version.cpp" | sort -u)" \
  1000000000

tarball="$checkout/unpacked/pelorin-2.3.28"
mkdir -p "$tarball"
echo "project(Pelorin)" >"$tarball/CMakeLists.txt"
touch -d @1600000000 "$tarball/CMakeLists.txt"
versions "$tarball" "$scratch/tarball"
check "a tarball's version, inside another checkout" "$(version "$scratch/tarball")" 2.3.28
check "a tarball's source date" "$(epoch "$scratch/tarball")" 1600000000

if ((failures)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "all checks passed"
