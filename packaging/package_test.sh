#!/usr/bin/env bash
# Checks the Debian package of an optimised build (after its package target):
#   - lintian finds no error and no warning;
#   - the package holds every file the system expects, its manual pages
#     among them, with its data compressed by xz;
#   - every outside program the service, agent and window run (their table,
#     platform-linux/network/system_programs.h) comes from a package that
#     Depends names (Recommends for those only one feature needs), as dpkg -S
#     tells on this machine;
#   - the daemon and the agent are built with Debian's hardening (stack
#     protector, fortified functions, position-independent, relro, BIND_NOW);
#   - the menu entry is English with Russian beside it;
#   - the version is the build's: in a git checkout the release number,
#     "+git", the last commit's UTC date and time and its short hash (and
#     ".dirty" for changes to tracked files), in the package's name, control
#     file, changelog and manual pages; the changelog carries the commit's
#     time, and making the package again gives the same bytes;
#   - an independent build of the interface (the program whose resources
#     carry times) from a copy of the checkout in another folder, whose
#     files carry other times, gives the same resource sources and, stripped
#     as the package strips, the same pelorin-ui as the package's;
#   - installed with dpkg -i into an overlay of the machine's root, in private
#     mount, network and process namespaces (nothing reaches the machine; in
#     a chroot into a plain folder, which cannot make its mounts private,
#     this part says it is not run here):
#     the group exists, systemd-analyze verify accepts the units, pelorinctl
#     help and pelorin-ui --version run, the licences folder holds a file per
#     component, the menu entry is valid, and pelorin-ui started with no
#     option finds its agent at its default path, which reaches the installed
#     service; dpkg --purge then leaves no file of the package behind.
#
#   packaging/package_test.sh BUILD_DIR     (as root; exit 77 = skipped)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

fail() {
  echo "package test: $*" >&2
  exit 1
}

skip() {
  if [[ "${CI:-}" == true ]]; then fail "$* (CI must run this test)"; fi
  echo "package test skipped: $*"
  exit 77
}

# The files the package must hold, relative to its root.
expected_files=(
  usr/lib/pelorin/pelorin-daemon
  usr/lib/pelorin/pelorin-agent
  usr/lib/pelorin/openfortivpn
  usr/bin/pelorin-ui
  usr/bin/pelorinctl
  usr/lib/systemd/system/pelorin-daemon.service
  usr/lib/systemd/system/pelorin-daemon-cleanup.service
  usr/lib/tmpfiles.d/pelorin.conf
  usr/lib/sysusers.d/pelorin.conf
  usr/share/applications/pelorin.desktop
  usr/share/icons/hicolor/scalable/apps/pelorin.svg
  usr/share/doc/pelorin/copyright
  usr/share/doc/pelorin/changelog.gz
  usr/share/man/man1/pelorinctl.1.gz
  usr/share/man/man1/pelorin-ui.1.gz
  usr/share/man/man8/pelorin-daemon.8.gz
  usr/share/lintian/overrides/pelorin
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected_files+=("usr/share/icons/hicolor/${size}x${size}/apps/pelorin.png")
done
# One licence file per component, named after its project.
licences=(Qt nlohmann-json Asio OpenSSL libcurl libsystemd openfortivpn pppd wireguard-go
  wireguard-tools)
for licence in "${licences[@]}"; do
  expected_files+=("usr/share/doc/pelorin/licenses/$licence")
done

# inside ROOT DEB VERSION: runs in the new namespaces with ROOT the overlay.
inside() {
  local root="$1" deb="$2" version="$3"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  cp "$deb" "$root/tmp/pelorin.deb"
  install -m 0755 "$here/package_test_inside.sh" "$root/tmp/inside.sh"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    bash /tmp/inside.sh /tmp/pelorin.deb "$version" "${expected_files[@]}"
}

if [[ "${1:-}" == --inside ]]; then
  shift
  inside "$@"
  exit
fi

build="$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)"
((EUID == 0)) || skip "needs root"
for tool in lintian desktop-file-validate dpkg-deb unshare chroot systemd-analyze ss readelf ar cpack \
  cmake git; do
  command -v "$tool" >/dev/null || skip "$tool is missing (tools/debian-packages.txt)"
done

version="$("$build/bin/pelorin-daemon" --version)"
[[ "$("$build/bin/pelorin-ui" --version)" == "pelorin-ui $version" ]] ||
  fail "pelorin-ui and pelorin-daemon print different versions"
deb="$build/pelorin_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "$deb is missing: build the package target first"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package's version is not $version"

echo "== lintian"
lintian_output="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)"
[[ -z "$lintian_output" ]] || echo "$lintian_output"
if grep -qE '^[EW]:' <<<"$lintian_output"; then fail "lintian reports errors or warnings"; fi

echo "== contents"
listing="$(dpkg-deb --contents "$deb")"
contents="$(awk '{print $6}' <<<"$listing" | sed 's|^\./||')"
for file in "${expected_files[@]}"; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks /$file"
done
grep -qE '^drwx------ root/root .* \./usr/lib/pelorin/pin/$' <<<"$listing" ||
  fail "the package lacks the folder /usr/lib/pelorin/pin (mode 0700)"
control="$(dpkg-deb -f "$deb" Depends Recommends)"
for name in openfortivpn ppp ca-certificates wireguard-tools wireguard-go iproute2 qml6-module-qtquick-controls \
  libsecret-tools xdg-utils libqt6quick6 libcurl4 libssl3 libsystemd0 fonts-noto-color-emoji \
  gnome-keyring qt6-translations-l10n; do
  grep -qE "(^|[ ,])$name( |,|$)" <<<"$control" || fail "Depends and Recommends lack $name"
done
[[ "$(ar t "$deb")" == *data.tar.xz* ]] || fail "the package's data is not compressed with xz: $(ar t "$deb")"

scratch_files="$(mktemp -d /tmp/pelorin-package-files-XXXXXX)"
trap 'rm -rf "$scratch_files"' EXIT
dpkg-deb -x "$deb" "$scratch_files/root"

echo "== the programs the service, agent and window run"
relation_names() { dpkg-deb -f "$deb" "$1" | sed 's/([^)]*)//g; s/|/,/g; s/,/ /g'; }
depends_names=" $(relation_names Depends) "
recommends_names=" $(relation_names Recommends) "
table="$here/../platform-linux/network/system_programs.h"
entry='^ *\{"([^"]+)", SystemProgram::Need::([a-z]+), "([^"]+)", "([^"]+)"\},$'
mapfile -t programs < <(sed -nE "s/$entry/\1 \2 \3 \4/p" "$table")
(("${#programs[@]}" == "$(grep -c 'SystemProgram::Need::[a-z]*, "' "$table")")) ||
  fail "a line of $table is not in the form the test reads"
(("${#programs[@]}" >= 10)) || fail "$table names too few programs"
# owner PATH: the package that holds the file here (with /usr merged, dpkg
# may know it by the other one of its two paths).
owner() {
  local path
  for path in "$1" "${1#/usr}" "/usr$1"; do
    dpkg -S "$path" 2>/dev/null | grep -v '^diversion' | head -n 1 | cut -d: -f1 | grep . &&
      return 0
  done
  return 1
}
for line in "${programs[@]}"; do
  read -r name need package paths <<<"$line"
  found=""
  for path in $paths; do
    found="$(owner "$path")" && break
  done
  if [[ -n "$found" && "$found" != "$package" ]]; then
    fail "$name comes from $found here, but its table names $package"
  fi
  case "$need" in
    depends)
      [[ -n "$found" ]] || fail "$name ($paths) is not installed here: install $package"
      if [[ "$(dpkg-query -W -f='${Essential}' "$package")" != yes && \
        "$depends_names" != *" $package "* ]]; then
        fail "Depends lacks $package, which holds $name"
      fi
      ;;
    recommends)
      [[ "$recommends_names$depends_names" == *" $package "* ]] ||
        fail "Recommends lacks $package, which holds $name"
      ;;
    optional) ;;
    *) fail "$name: no such need $need" ;;
  esac
done

echo "== hardening"
# Every program; the interface calls the C library only through Qt, so it
# has no fortified call of its own.
for program in usr/lib/pelorin/pelorin-daemon usr/lib/pelorin/pelorin-agent \
  usr/lib/pelorin/openfortivpn usr/bin/pelorinctl usr/bin/pelorin-ui; do
  file="$scratch_files/root/$program"
  symbols="$(readelf -sW --dyn-syms "$file")"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "/$program is built without the stack protector"
  if [[ "$program" != usr/bin/pelorin-ui ]] &&
    ! grep -qE ' __[a-z_]+_chk(@| |$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")"; then
    fail "/$program calls no fortified function (_FORTIFY_SOURCE)"
  fi
  dynamic="$(readelf -dW "$file")"
  grep -qE '\((FLAGS|FLAGS_1)\) .*\b(BIND_NOW|NOW)\b' <<<"$dynamic" || fail "/$program is linked without BIND_NOW"
  grep -q 'GNU_RELRO' <<<"$(readelf -lW "$file")" || fail "/$program is linked without relro"
  grep -qE 'Type: +DYN' <<<"$(readelf -hW "$file")" || fail "/$program is not position-independent"
done

echo "== the menu entry"
entry_file="$scratch_files/root/usr/share/applications/pelorin.desktop"
for line in 'Name=Pelorin' 'Name[ru]=Пелорин'; do
  grep -qxF "$line" "$entry_file" || fail "the menu entry lacks the line $line"
done
for key in 'GenericName' 'Comment'; do
  grep -qE "^$key\\[ru\\]=.+" "$entry_file" || fail "the menu entry lacks ${key}[ru]"
done
if LC_ALL=C grep -qP '^(Name|GenericName|Comment)=.*[^\x00-\x7F]' "$entry_file"; then
  fail "the menu entry's default name or comment is not English"
fi

echo "== the version"
source_dir="$(cd "$here/.." && pwd)"
release="$(sed -nE 's/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/\1/p' "$build/CMakeCache.txt")"
[[ "$release" =~ ^[0-9]+(\.[0-9]+)+$ ]] || fail "no release number in $build/CMakeCache.txt"
source_date="$(cat "$build/version/source-date-epoch")"
checkout=""
if [[ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" -ef "$source_dir" ]]; then
  checkout=1
fi
if [[ -n "$checkout" ]]; then
  commit_time="$(git -C "$source_dir" log -1 --format=%ct)"
  expected="$release+git$(date -u -d "@$commit_time" +%Y%m%d.%H%M%S).$(git -C "$source_dir" log -1 --format=%H | cut -c1-7)"
  if [[ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]]; then
    expected+=".dirty"
  fi
  [[ "$version" == "$expected" ]] ||
    fail "the version is $version, not $expected (the last commit's; after a commit, build again)"
  [[ -n "${SOURCE_DATE_EPOCH:-}" || "$source_date" == "$commit_time" ]] ||
    fail "the build's source date is $source_date, not the last commit's time $commit_time"
  dpkg --compare-versions "$version" gt "$release" ||
    fail "the version $version does not sort after the release $release"
else
  [[ "$version" == "$release" ]] || fail "outside a git checkout the version is $version, not $release"
fi
for page in man1/pelorinctl.1 man1/pelorin-ui.1 man8/pelorin-daemon.8; do
  title="$(zcat "$scratch_files/root/usr/share/man/$page.gz" | grep -m 1 '^\.TH ')"
  [[ "$title" == *" \"$(date -u -d "@$source_date" +%Y-%m-%d)\" \"Pelorin $version\" "* ]] ||
    fail "the manual page $page does not carry the build's date and version: $title"
done

echo "== the same package again"
expected_date="$(LC_ALL=C date -u -d "@$source_date" '+%a, %d %b %Y %H:%M:%S +0000')"
changelog="$(zcat "$scratch_files/root/usr/share/doc/pelorin/changelog.gz")"
[[ "$changelog" == "pelorin ($version) stable; urgency=medium"* && "$changelog" == *"  $expected_date"* ]] ||
  fail "the changelog does not carry the version $version and the source date ($expected_date): $changelog"
cpack --config "$build/CPackConfig.cmake" -B "$scratch_files/again" >"$scratch_files/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch_files/cpack.log")"
cmp -s "$deb" "$scratch_files/again/$(basename "$deb")" ||
  fail "a second making of the package gives other bytes"

echo "== the interface built again, independently"
# A copy of the sources the build saw (tracked files and new ones not
# ignored, with the git history, so that it gets the same version), in
# another folder, each file carrying another time; built as the build was
# (its cache's settings), the interface alone. What makes the program's
# bytes depend on the checkout (Qt's resources carry a time per file) shows
# in its resource sources and in the program itself.
rebuild_started=$SECONDS
copy="$scratch_files/an-independent-copy/pelorin"
mkdir -p "$copy"
if [[ -n "$checkout" ]]; then
  git clone --quiet --no-checkout --no-hardlinks "$source_dir" "$copy"
  git -C "$copy" reset --quiet "$(git -C "$source_dir" rev-parse HEAD)"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null --no-recursion -T - -cf -) | tar -C "$copy" -xf -
  rebuild_environment=()
else
  excluded=(--exclude=./build --exclude='./build-*')
  [[ "$build" != "$source_dir"/* ]] || excluded+=("--exclude=./${build#"$source_dir"/}")
  tar -C "$source_dir" "${excluded[@]}" -cf - . | tar -C "$copy" -xf -
  rebuild_environment=("SOURCE_DATE_EPOCH=$source_date")
fi
find "$copy" -path "$copy/.git" -prune -o -exec touch -h -d @1000000000 {} +
# The build folder where the build's lies, seen from the checkout.
case "$build" in
  "$source_dir"/*) copy_build="$copy/${build#"$source_dir"/}" ;;
  *) copy_build="$scratch_files/an-independent-build" ;;
esac
generator="$(sed -nE 's/^CMAKE_GENERATOR:INTERNAL=(.*)$/\1/p' "$build/CMakeCache.txt")"
env "${rebuild_environment[@]}" cmake -S "$copy" -B "$copy_build" -G "$generator" \
  -C "$build/package/rebuild-settings.cmake" >"$scratch_files/rebuild.log" 2>&1 ||
  fail "the independent build's configuration failed: $(tail -n 20 "$scratch_files/rebuild.log")"
env "${rebuild_environment[@]}" cmake --build "$copy_build" --target pelorin_ui_program \
  --parallel "$(nproc)" >>"$scratch_files/rebuild.log" 2>&1 ||
  fail "the independent build failed: $(tail -n 20 "$scratch_files/rebuild.log")"
mapfile -t resources < <(cd "$build/ui/.rcc" && ls qrc_*.cpp)
((${#resources[@]})) || fail "no resource sources in $build/ui/.rcc"
[[ "$(cd "$copy_build/ui/.rcc" && ls qrc_*.cpp)" == "$(printf '%s\n' "${resources[@]}")" ]] ||
  fail "the independent build made other resource sources: $(ls "$copy_build/ui/.rcc")"
# Beside each resource's bytes rcc writes the path of its file as a comment:
# the checkouts' folders are taken out of those.
for resource in "${resources[@]}"; do
  difference="$(diff <(sed "s|$source_dir/|/|" "$build/ui/.rcc/$resource") \
    <(sed "s|$copy/|/|" "$copy_build/ui/.rcc/$resource") | head -n 5)" ||
    fail "the resource source $resource differs in the independent build: $difference"
done
strip_program="$(sed -nE 's/^CMAKE_STRIP:FILEPATH=(.*)$/\1/p' "$build/CMakeCache.txt")"
"${strip_program:-strip}" -o "$scratch_files/pelorin-ui" "$copy_build/bin/pelorin-ui"
cmp -s "$scratch_files/root/usr/bin/pelorin-ui" "$scratch_files/pelorin-ui" ||
  fail "pelorin-ui of the independent build differs from the package's: $(cmp "$scratch_files/root/usr/bin/pelorin-ui" "$scratch_files/pelorin-ui" | head -n 1)"
rm -rf "$copy" "$copy_build"
echo "== the interface built again, independently: the same (${#resources[@]} resource sources and the program, $((SECONDS - rebuild_started)) s)"

# Every QML module the interface imports, with the modules those import,
# comes from a package that Depends names.
qml_root="$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || true)"
[[ -d "$qml_root" ]] || fail "no QML folder (qtpaths6 --query QT_INSTALL_QML)"
mapfile -t pending < <(grep -rhoE '^import Qt[A-Za-z.]*' "$here/../ui/qml" --include='*.qml' \
  --exclude-dir=tests | awk '{print $2}' | sort -u)
declare -A seen=()
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/,/ /g') "
while ((${#pending[@]})); do
  module="${pending[0]}"
  pending=("${pending[@]:1}")
  [[ -z "${seen[$module]:-}" ]] || continue
  seen[$module]=1
  qmldir="$qml_root/${module//.//}/qmldir"
  [[ -f "$qmldir" ]] || fail "the interface imports $module, which is not installed here"
  provider="$(dpkg -S "$qmldir" 2>/dev/null | cut -d: -f1)"
  [[ -n "$provider" ]] || fail "no Debian package holds $qmldir"
  [[ "$depends" == *" $provider "* ]] || fail "Depends lacks $provider (QML module $module)"
  mapfile -t -O "${#pending[@]}" pending < <(awk '$1 == "import" || $1 == "depends" {print $2}' \
    "$qmldir")
done

echo "== install and purge in an overlay of the machine's root"
# The overlay needs a mount namespace whose mounts stay private, as the
# lab's namespaces do (testlab/lab.sh shortfall says whether they can be
# made). A chroot into a plain folder cannot give one (its root is no mount
# point): there this part is not run, and says so (the stage's summary counts
# it as skipped). Any other failure fails the test with its error.
refusal=0
refused="$(bash "$here/../testlab/lab.sh" shortfall)" || refusal=$?
if ((refusal == 1)); then
  echo "NOT RUN HERE: install-and-purge: the install needs a private mount namespace: $refused"
  echo "== package checks passed (the install and purge not run here)"
  exit 0
fi
((refusal == 0)) || fail "the install needs a private mount namespace: $refused"
host_state() {
  dpkg-query -W -f='${Status}\n' pelorin 2>/dev/null || true
  getent group pelorin || true
  ls -d /usr/lib/pelorin /usr/share/doc/pelorin /var/lib/pelorin 2>/dev/null || true
}
before="$(host_state)"
scratch="$(mktemp -d /tmp/pelorin-package-test-XXXXXX)"
trap 'rmdir "$scratch" 2>/dev/null || true; rm -rf "$scratch_files"' EXIT
# The overlay's layers live on a tmpfs of the private mount namespace: they
# and everything written through the overlay go when the namespace ends, as
# do the processes of the private process namespace.
# shellcheck disable=SC2016 # the script's variables are its own
unshare --mount --net --pid --fork --propagation private bash -c '
  set -euo pipefail
  scratch=$1 script=$2 deb=$3 version=$4
  mount -t tmpfs -o mode=0755 tmpfs "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
    "$scratch/root"
  bash "$script" --inside "$scratch/root" "$deb" "$version"
  # What the package and its scripts wrote and purge left behind.
  left="$(cd "$scratch/upper" && find . -name "*pelorin*")"
  if [[ -n "$left" ]]; then
    echo "package test: after dpkg --purge these remain:" >&2
    echo "$left" >&2
    exit 1
  fi
' package-test "$scratch" "$here/package_test.sh" "$deb" "$version"
[[ "$(host_state)" == "$before" ]] || fail "the test changed the machine: $(host_state)"
echo "== package checks passed"
