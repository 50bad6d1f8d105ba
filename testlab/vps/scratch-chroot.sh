#!/bin/bash
# Runs a command chrooted into a scratch root made from this computer's own
# programs, the way a debootstrap root entered with chroot is, without the
# network or minutes a debootstrap takes:
#
#   scratch-chroot.sh [--plain] <root> <folder>... -- cmd...
#
# With --plain the root stays a folder, not a mount of its own, as a chroot
# into a debootstrap folder often is (a mount namespace cannot be made
# private there).
#
# <root> is an empty folder under the system's temporary folder. Everything
# is mounted in a private mount namespace made here, so it all goes when the
# command ends: the root itself (a mount, as a system's root is), /usr (with the /bin, /lib*, /sbin it holds) read-only, a copy
# of /etc, /proc, /dev, and empty /tmp, /run (/var/run a link to it), /sys and /var/log; each
# <folder> (the checkout's, the build's) is seen at its own path, read-only.
# The root holds /pelorin-scratch-root, which only a command inside it sees.
set -euo pipefail

plain=""
if [ "${1:-}" = --plain ]; then
  plain=1
  shift
fi
root=$(realpath -e "${1:?usage}")
shift
folders=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  folders+=("$(realpath -e "$1")")
  shift
done
[ "${1:-}" = -- ] || { echo "usage: scratch-chroot.sh [--plain] <root> <folder>... -- cmd..." >&2; exit 2; }
shift

temporary=$(realpath -e "${TMPDIR:-/tmp}")
case $root in
  "$temporary"/?*) ;;
  *) echo "scratch-chroot: $root is not under $temporary" >&2; exit 2 ;;
esac
[ -z "$(ls -A "$root")" ] || { echo "scratch-chroot: $root is not empty" >&2; exit 2; }

exec unshare --mount --propagation private /bin/bash -c '
  set -euo pipefail
  root=$1
  plain=$2
  count=$3
  shift 3
  folders=("${@:1:$count}")
  shift "$count"
  # The root is a mount of its own, as a system'"'"'s root is ("ip netns"
  # changes the propagation of /).
  [ -n "$plain" ] || mount --bind "$root" "$root"
  mkdir -p "$root"/{usr,proc,dev,tmp,run,sys,var/log,root}
  # As in a Debian root: ip netns keeps its namespaces in /var/run/netns.
  ln -s /run "$root/var/run"
  mount --rbind /usr "$root/usr"
  mount -o remount,bind,ro "$root/usr"
  for link in /bin /sbin /lib /lib32 /lib64 /libx32; do
    if [ -L "$link" ]; then
      cp -P "$link" "$root$link"
    elif [ -d "$link" ]; then
      mkdir -p "$root$link"
      mount --rbind "$link" "$root$link"
      mount -o remount,bind,ro "$root$link"
    fi
  done
  # The account tools of tests running beside this one (useradd, userdel)
  # make and remove their lock and new files in /etc while it is copied:
  # those come and go and are left out.
  tar -C / --exclude="etc/*.lock" --exclude="etc/*+" -cf - etc | tar -C "$root" -xpf -
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  for folder in "${folders[@]}"; do
    mkdir -p "$root$folder"
    mount --bind "$folder" "$root$folder"
    mount -o remount,bind,ro "$root$folder"
  done
  touch "$root/pelorin-scratch-root"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp "$@"
' scratch-chroot "$root" "$plain" "${#folders[@]}" "${folders[@]}" "$@"
