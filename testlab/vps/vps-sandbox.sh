#!/bin/bash
# A stand-in VPS for the exit-server script: a network namespace plus a
# private mount namespace, held open by one sleeping process, where /etc,
# /usr/local and /var/log are overlays whose upper folders live in the
# sandbox folder (the machine's own files never change), /run is private
# (/run/wireguard is kept in the sandbox folder), and /usr/local/sbin holds
# the stubs of the programs that cannot run here (systemctl, journalctl,
# apt-get, dpkg, dpkg-query, cc, ufw, firewall-cmd; sysctl only for the
# machine-wide keys).
# The stubs keep their logs and settings in <dir>/stub.
# Whatever runs inside keeps the root its caller has: inside a chroot the
# overlays are mounted over the chroot's folders, and every command entering
# the sandbox takes the holder's root with its mounts (nsenter --root), never
# the mount namespace's own root (the computer's, outside the chroot, where
# the overlays are not). A command runs only once the sandbox's own marker is
# seen under /usr/local; otherwise nothing runs.
#
#   vps-sandbox.sh create  <dir> <netns> [shared]
#                                          makes the sandbox (the netns exists);
#                                          "shared": the netns is another lab's
#   vps-sandbox.sh run     <dir> cmd...    runs a command inside it
#   vps-sandbox.sh destroy <dir>           stops what runs in it, by pid: every
#                                          process of the netns, or of a shared
#                                          netns only those in the sandbox's
#                                          mount namespace
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
command=${1:?usage}
dir=$(realpath -m "${2:?usage}")

holder_pid() { cat "$dir/holder.pid"; }

case $command in
  create)
    netns=${3:?usage}
    mkdir -p "$dir"
    rm -f "$dir/shared"
    if [ "${4:-}" = shared ]; then touch "$dir/shared"; fi
    for layer in etc usr-local var-log; do mkdir -p "$dir/upper/$layer" "$dir/work/$layer"; done
    mkdir -p "$dir/upper/usr-local/sbin" "$dir/wireguard" "$dir/stub"
    for stub in "$here"/stubs/*; do install -m 0755 "$stub" "$dir/upper/usr-local/sbin/"; done
    mkdir -p "$dir/upper/usr-local/etc"
    printf '%s\n' "$dir/stub" >"$dir/upper/usr-local/etc/vps-sandbox-stub-dir"
    printf '%s\n' "$netns" >"$dir/netns"
    rm -f "$dir/ready"
    # The holder mounts everything, says it is ready, then sleeps; every
    # later command enters its namespaces.
    ip netns exec "$netns" unshare -m --propagation private /bin/bash -c '
      set -e
      dir=$1
      mount -t overlay overlay -o "lowerdir=/etc,upperdir=$dir/upper/etc,workdir=$dir/work/etc" /etc
      mount -t overlay overlay -o "lowerdir=/usr/local,upperdir=$dir/upper/usr-local,workdir=$dir/work/usr-local" /usr/local
      mount -t overlay overlay -o "lowerdir=/var/log,upperdir=$dir/upper/var-log,workdir=$dir/work/var-log" /var/log
      mount -t tmpfs -o mode=0755 tmpfs /run
      mkdir -p /run/lock /run/wireguard /run/sshd
      mount --bind "$dir/wireguard" /run/wireguard
      cd /
      touch "$dir/ready"
      exec sleep infinity' vps-sandbox "$dir" </dev/null >"$dir/holder.log" 2>&1 &
    echo $! >"$dir/holder.pid"
    for _ in $(seq 1 100); do
      [ -e "$dir/ready" ] && exit 0
      kill -0 "$(holder_pid)" 2>/dev/null || break
      sleep 0.05
    done
    cat "$dir/holder.log" >&2
    exit 1
    ;;
  run)
    shift 2
    # The holder is "ip netns exec"'s child: its own child is unshare's
    # shell, which became sleep. Enter the sleeping process's namespaces.
    target=$(pgrep -P "$(holder_pid)" | head -n 1 || true)
    target=${target:-$(holder_pid)}
    # --root and --wd: the holder's root and folder (/ of the caller's
    # root), where its overlays are. The marker check runs in the entered
    # view, before the command: a view without the sandbox's /usr/local
    # (the stubs) is the real system's, and nothing may run there.
    exec nsenter --target "$target" --mount --net --root --wd -- /bin/sh -c '
      marker=/usr/local/etc/vps-sandbox-stub-dir
      if [ "$(cat "$marker" 2>/dev/null)" != "$1/stub" ]; then
        echo "vps-sandbox: the sandbox'"'"'s overlays are not seen where the command would run; nothing is run" >&2
        exit 125
      fi
      dir=$1
      shift
      exec env STUB_DIR="$dir/stub" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' \
      vps-sandbox "$dir" "$@"
    ;;
  destroy)
    netns=$(cat "$dir/netns")
    # Everything started in the sandbox runs in its network namespace and,
    # unless it left on purpose, in its mount namespace. In a namespace of
    # its own the sandbox stops the whole namespace; in a shared one only
    # what runs in its mounts (the lab's own programs are not its to stop).
    if [ -e "$dir/shared" ]; then
      target=$(pgrep -P "$(holder_pid)" | head -n 1 || true)
      # The mount namespace is held open (fd 3) while this runs: the number
      # a namespace is known by goes, once it is freed, to the next namespace
      # made on the machine (any `ip netns exec`), whose processes would
      # then pass for the sandbox's. Without it (the holder gone) nothing
      # is stopped, nor in the machine's own namespace.
      mounts=""
      if { exec 3<"/proc/${target:-$(holder_pid)}/ns/mnt"; } 2>/dev/null; then
        mounts=$(readlink /proc/self/fd/3)
        [ "$mounts" != "$(readlink /proc/self/ns/mnt)" ] || mounts=""
      fi
      sandbox_pids() {
        [ -n "$mounts" ] || return 0
        local entry
        for entry in /proc/[0-9]*; do
          [ "$(readlink "$entry/ns/mnt" 2>/dev/null)" = "$mounts" ] && printf '%s\n' "${entry#/proc/}"
        done
        return 0
      }
    else
      sandbox_pids() { ip netns pids "$netns" 2>/dev/null || true; }
    fi
    for pid in $(sandbox_pids); do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 1 40); do
      [ -z "$(sandbox_pids)" ] && break
      sleep 0.05
    done
    for pid in $(sandbox_pids); do kill -KILL "$pid" 2>/dev/null || true; done
    kill "$(holder_pid)" 2>/dev/null || true
    ;;
  *)
    echo "unknown command $command" >&2
    exit 2
    ;;
esac
