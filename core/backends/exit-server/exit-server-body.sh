# The body of the exit-server setup script. The script that reaches a server
# starts with the values (P_*) and texts (T_*) blocks written by
# WireGuardServerScript::render; the unmasker's source replaces the marker
# line in the list below with its base64 lines. Everything runs inside
# main's subshell, so an exit never ends the shell that reads the script.
# shellcheck shell=bash

main() (
  set -Eeuo pipefail
  shopt -s inherit_errexit
  umask 077
  export LC_ALL=C
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  main_pid=$BASHPID

  say() { printf '%s\n' "$*"; }
  fail() {
    trap - ERR
    printf '%s\n' "$*" >&2
    exit 1
  }
  on_error() {
    local code=$? line=$1
    # Only main's own shell reports; a failing command substitution hands
    # its status to the command around it.
    [ "$BASHPID" = "$main_pid" ] || exit "$code"
    trap - ERR
    printf '%s%s%s%s%s\n' "$T_ERR_1" "$line" "$T_ERR_2" "$code" "$T_ERR_3" >&2
    exit 1
  }
  trap 'on_error "$LINENO"' ERR

  unmasker_source_base64=(
@@UNMASKER_SOURCE@@
  )
  unmasker_source() { printf '%s\n' "${unmasker_source_base64[@]}" | base64 -d; }

  conf_dir=/etc/wireguard
  conf=$conf_dir/wg0.conf
  state_dir=/etc/pelorin-exit
  env_file=$state_dir/exit.env
  key_file=$state_dir/mask.key
  prev_dir=$state_dir/prev
  lib_dir=/usr/local/lib/pelorin-exit
  net_script=$lib_dir/pelorin-exit-net
  unit_dir=/etc/systemd/system
  mask_unit=pelorin-mask.service
  net_unit=pelorin-exit-net.service
  sysctl_file=/etc/sysctl.d/99-pelorin-exit.conf
  log_dir=/var/log/pelorin-exit
  apt_log=$log_dir/apt.log
  build_dir=""

  cleanup() {
    if [ -n "$build_dir" ]; then rm -rf -- "$build_dir"; fi
  }
  trap cleanup EXIT

  # --- small helpers ---------------------------------------------------------

  # Sets trimmed to the text without white space at either end.
  trimmed=""
  trim() {
    local text=$1
    text=${text#"${text%%[^[:space:]]*}"}
    text=${text%"${text##*[^[:space:]]}"}
    trimmed=$text
  }

  is_port() { [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && [ "$1" -le 65535 ]; }

  is_ipv4() {
    local part
    [[ $1 =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || return 1
    for part in ${1//./ }; do
      [ "$((10#$part))" -le 255 ] || return 1
    done
  }

  ip_to_int() {
    local a b c d
    IFS=. read -r a b c d <<<"$1"
    printf '%s' "$(((10#$a << 24) | (10#$b << 16) | (10#$c << 8) | 10#$d))"
  }

  int_to_ip() {
    printf '%s.%s.%s.%s' "$((($1 >> 24) & 255))" "$((($1 >> 16) & 255))" \
      "$((($1 >> 8) & 255))" "$(($1 & 255))"
  }

  # "first last" of an IPv4 range written as an address with an optional
  # prefix; nothing for anything else (IPv6 ranges included).
  range_of() {
    local address=${1%%/*} prefix=32 start size
    if [[ $1 == */* ]]; then prefix=${1#*/}; fi
    is_ipv4 "$address" || return 0
    [[ $prefix =~ ^[0-9]{1,2}$ ]] && [ "$((10#$prefix))" -le 32 ] || return 0
    prefix=$((10#$prefix))
    size=$((1 << (32 - prefix)))
    start=$(($(ip_to_int "$address") & ~(size - 1) & 0xffffffff))
    printf '%s %s\n' "$start" "$((start + size - 1))"
  }

  is_up() { ip link show dev wg0 >/dev/null 2>&1; }
  port_is_free() { [ -z "$(ss -Hlun "sport = :$1" 2>/dev/null)" ]; }
  unit_exists() { [ -e "$unit_dir/$1" ]; }
  journal_tail() { journalctl -u "$1" -n 1 --no-pager -o cat 2>/dev/null | tail -n 1 || true; }

  # Writes the content to the file through a temporary file in its folder
  # when it differs; sets file_changed to yes or no. The mode is set either way.
  file_changed=no
  write_file() {
    local path=$1 mode=$2 content=$3 temporary
    if [ -f "$path" ] && printf '%s' "$content" | cmp -s - "$path"; then
      chmod "$mode" "$path"
      file_changed=no
      return 0
    fi
    temporary=$(mktemp "$(dirname "$path")/.pelorin.XXXXXX")
    printf '%s' "$content" >"$temporary"
    chmod "$mode" "$temporary"
    mv -f -- "$temporary" "$path"
    file_changed=yes
  }

  # --- wg0.conf reader -------------------------------------------------------
  # Per line: its section (index into section_names, -1 before the first),
  # and for key lines the lower-case key and the value. Comments never hold
  # keys: a line whose first non-blank character is "#" is only kept.
  conf_lines=()
  line_section=()
  line_key=()
  line_value=()
  section_names=()
  section_start=()
  load_conf() {
    local i line stripped section=-1
    mapfile -t conf_lines <"$conf"
    for ((i = 0; i < ${#conf_lines[@]}; i++)); do
      line=${conf_lines[i]%$'\r'}
      conf_lines[i]=$line
      trim "${line%%\#*}"
      stripped=$trimmed
      line_key[i]=""
      line_value[i]=""
      if [[ $stripped =~ ^\[([A-Za-z]+)\]$ ]]; then
        section=$((section + 1))
        section_names[section]=${BASH_REMATCH[1],,}
        section_start[section]=$i
      elif [[ $stripped =~ ^([A-Za-z]+)[[:space:]]*=(.*)$ ]]; then
        line_key[i]=${BASH_REMATCH[1],,}
        trim "${BASH_REMATCH[2]}"
        line_value[i]=$trimmed
      fi
      line_section[i]=$section
    done
  }

  # The values of a key in every section of the given name, one a line.
  conf_values() {
    local i section
    for ((i = 0; i < ${#conf_lines[@]}; i++)); do
      section=${line_section[i]}
      [ "$section" -ge 0 ] || continue
      [ "${section_names[section]}" = "$1" ] && [ "${line_key[i]}" = "$2" ] || continue
      printf '%s\n' "${line_value[i]}"
    done
  }

  # The first section of the given name, or -1.
  first_section() {
    local section
    for ((section = 0; section < ${#section_names[@]}; section++)); do
      if [ "${section_names[section]}" = "$1" ]; then
        printf '%s' "$section"
        return 0
      fi
    done
    printf '%s' -1
  }

  # The [Peer] section whose PublicKey is the given key, or -1.
  peer_section() {
    local i section
    for ((i = 0; i < ${#conf_lines[@]}; i++)); do
      section=${line_section[i]}
      [ "$section" -ge 0 ] || continue
      if [ "${section_names[section]}" = peer ] && [ "${line_key[i]}" = publickey ] &&
        [ "${line_value[i]}" = "$1" ]; then
        printf '%s' "$section"
        return 0
      fi
    done
    printf '%s' -1
  }

  # The AllowedIPs entries of one section, or of every peer but the given
  # section (-1: all of them), one a line.
  allowed_entries() {
    local i section mode=$1 which=$2 entry
    for ((i = 0; i < ${#conf_lines[@]}; i++)); do
      section=${line_section[i]}
      [ "$section" -ge 0 ] && [ "${section_names[section]}" = peer ] || continue
      [ "${line_key[i]}" = allowedips ] || continue
      if [ "$mode" = only ] && [ "$section" != "$which" ]; then continue; fi
      if [ "$mode" = except ] && [ "$section" = "$which" ]; then continue; fi
      for entry in ${line_value[i]//,/ }; do
        printf '%s\n' "$entry"
      done
    done
  }

  # --- checks made before anything is written --------------------------------
  [ "$(id -u)" = 0 ] || fail "$T_NOT_ROOT"
  command -v apt-get >/dev/null 2>&1 || fail "$T_NO_APT"
  os_id="" os_version="" os_name=""
  if [ -r /etc/os-release ]; then
    while IFS='=' read -r key value; do
      value=${value#\"}
      value=${value%\"}
      case $key in
        ID) os_id=$value ;;
        VERSION_ID) os_version=$value ;;
        PRETTY_NAME) os_name=$value ;;
      esac
    done </etc/os-release
  fi
  case "$os_id $os_version" in
    "debian 12" | "ubuntu 24.04") ;;
    *) say "$T_OS_1${os_name:-?}$T_OS_2" ;;
  esac
  mkdir -p /run/lock
  exec 9>/run/lock/pelorin-exit.lock
  flock -w 60 9 || fail "$T_BUSY"

  # Fresh (no wg0.conf), ours (wg0.conf and exit.env) or foreign (wg0.conf only).
  if [ -e "$conf" ]; then
    if [ -e "$env_file" ]; then state=ours; else state=foreign; fi
  else
    state=fresh
    if is_up; then fail "$T_WG0_OTHER"; fi
  fi

  conf_listen_port=""
  if [ "$state" != fresh ]; then
    load_conf
    has_listen=no
    while read -r value; do
      has_listen=yes
      if is_port "$value"; then conf_listen_port=$value; fi
    done < <(conf_values interface listenport)
    client_like=no
    if [ "$has_listen" = no ] && [ -n "$(conf_values peer endpoint)" ]; then client_like=yes; fi
    while read -r entry; do
      case $entry in
        0.0.0.0/0 | ::/0 | 0.0.0.0/1 | 128.0.0.0/1) client_like=yes ;;
      esac
    done < <(allowed_entries all -1)
    if [ "$client_like" = yes ]; then fail "$T_WG0_CLIENT"; fi
  fi

  # exit.env is read line by line, never sourced.
  env_port="" env_mask="" env_wg_port=""
  if [ "$state" = ours ]; then
    while IFS='=' read -r key value; do
      case $key in
        PORT) if is_port "$value"; then env_port=$value; fi ;;
        MASK) if [ "$value" = on ] || [ "$value" = off ]; then env_mask=$value; fi ;;
        WG_PORT) if is_port "$value"; then env_wg_port=$value; fi ;;
      esac
    done <"$env_file"
  fi

  case $state in
    fresh)
      port=$P_PORT
      old_mask=off
      mask=$P_MASK
      ;;
    ours)
      port=${env_port:-${conf_listen_port:-$P_PORT}}
      old_mask=${env_mask:-off}
      mask=$old_mask
      ;;
    foreign)
      port=${conf_listen_port:-$P_PORT}
      old_mask=off
      mask=off
      ;;
  esac
  if [ "$state" != fresh ] && [ "$P_SWITCH" = yes ]; then mask=$P_MASK; fi
  switching=no
  if [ "$state" != fresh ] && [ "$mask" != "$old_mask" ]; then switching=yes; fi

  # --- packages ---------------------------------------------------------------
  say "PELORIN_STAGE=packages"
  ip link del pelorinprobe0 >/dev/null 2>&1 || true
  packages=(wireguard-tools nftables iproute2)
  if ip link add pelorinprobe0 type wireguard >/dev/null 2>&1; then
    ip link del pelorinprobe0 >/dev/null 2>&1 || true
  else
    [ -c /dev/net/tun ] || fail "$T_NO_WG"
    packages+=(wireguard-go)
  fi
  if [ "$mask" = on ]; then packages+=(gcc libc6-dev); fi
  missing=()
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ "$status" != installed ]; then missing+=("$package"); fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    install -d -m 0700 "$log_dir"
    touch "$apt_log"
    chmod 0600 "$apt_log"
    if [ -n "$(dpkg --audit 2>/dev/null || true)" ]; then fail "$T_DPKG"; fi
    export DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=l
    apt_options=(-o DPkg::Lock::Timeout=120 -o Dpkg::Options::=--force-confdef
      -o Dpkg::Options::=--force-confold --no-install-recommends)
    say "apt-get update"
    status=0
    apt-get "${apt_options[@]}" update >>"$apt_log" 2>&1 </dev/null || status=$?
    say "apt-get update: exit status $status"
    say "apt-get install -y ${missing[*]}"
    status=0
    apt-get "${apt_options[@]}" install -y "${missing[@]}" >>"$apt_log" 2>&1 </dev/null || status=$?
    say "apt-get install: exit status $status"
    if [ "$status" != 0 ]; then
      tail -n 20 "$apt_log" || true
      fail "$T_PKG_1${missing[*]}$T_PKG_2"
    fi
  fi

  # The unmasker is built and tested here, before anything is configured;
  # the service stage installs what passed.
  built=no
  if [ "$mask" = on ]; then
    if ! [ -x "$lib_dir/pelorin-mask-server" ] ||
      ! unmasker_source | cmp -s - "$lib_dir/pelorin-mask-server.c"; then
      install -d -m 0755 "$lib_dir"
      chmod 0755 "$lib_dir"
      build_dir=$(mktemp -d "$lib_dir/.build.XXXXXX")
      unmasker_source >"$build_dir/pelorin-mask-server.c"
      if ! output=$(cc -O2 -std=c11 -D_GNU_SOURCE -o "$build_dir/pelorin-mask-server" \
        "$build_dir/pelorin-mask-server.c" 2>&1); then
        printf '%s\n' "$output"
        fail "$T_BUILD_1$(printf '%s\n' "${output:-cc}" | tail -n 1)$T_BUILD_2"
      fi
      if ! output=$("$build_dir/pelorin-mask-server" --self-test 2>&1); then
        printf '%s\n' "$output"
        fail "$T_BUILD_1${output:---self-test}$T_BUILD_2"
      fi
      built=yes
    fi
  fi

  # --- peer -------------------------------------------------------------------
  say "PELORIN_STAGE=peer"
  if [ "$state" = fresh ]; then
    server_key=$(wg genkey)
    subnet_start=""
    routes=$(ip -4 route show table all 2>/dev/null || true)
    for third in $(seq 66 99); do
      taken=no
      while read -r first second _; do
        case $first in
          unicast | local | broadcast | multicast | throw | unreachable | prohibit | blackhole | nat | anycast)
            first=$second
            ;;
        esac
        [ -n "$first" ] && [ "$first" != default ] || continue
        prefix=32
        if [[ $first == */* ]]; then prefix=${first#*/}; fi
        [[ $prefix =~ ^[0-9]{1,2}$ ]] && [ "$((10#$prefix))" -ge 24 ] || continue
        if [[ ${first%%/*} == "10.66.$third."* ]]; then taken=yes; fi
      done <<<"$routes"
      if [ "$taken" = no ]; then
        subnet_start=$(ip_to_int "10.66.$third.0")
        break
      fi
    done
    [ -n "$subnet_start" ] || fail "$T_NO_SUBNET"
    subnet_prefix=24
    server_address=$((subnet_start + 1))
  else
    # The first key counts; cut in the shell, as a reader that stops early
    # would leave conf_values writing into a closed pipe.
    server_key=$(conf_values interface privatekey)
    server_key=${server_key%%$'\n'*}
    server_address=""
    for entry in $(conf_values interface address | tr ',' ' '); do
      address=${entry%%/*}
      prefix=${entry#*/}
      [[ $entry == */* ]] && is_ipv4 "$address" && [[ $prefix =~ ^[0-9]{1,2}$ ]] || continue
      prefix=$((10#$prefix))
      if [ "$prefix" -ge 16 ] && [ "$prefix" -le 30 ]; then
        server_address=$(ip_to_int "$address")
        subnet_prefix=$prefix
        break
      fi
    done
    [ -n "$server_address" ] || fail "$T_NO_SERVER_ADDR"
    read -r subnet_start _ < <(range_of "$(int_to_ip "$server_address")/$subnet_prefix")
  fi
  server_public=$(printf '%s\n' "$server_key" | wg pubkey 2>/dev/null) || fail "$T_BAD_SERVER_KEY"
  subnet_end=$((subnet_start + (1 << (32 - subnet_prefix)) - 1))

  # Ranges taken by other peers, in the file and live.
  client_section=-1
  if [ "$state" != fresh ]; then client_section=$(peer_section "$P_CLIENT_KEY"); fi
  used=()
  if [ "$state" != fresh ]; then
    while read -r entry; do
      range=$(range_of "$entry")
      if [ -n "$range" ]; then used+=("$range"); fi
    done < <(allowed_entries except "$client_section")
  fi
  live_port=""
  if is_up; then
    live_port=$(wg show wg0 listen-port 2>/dev/null || true)
    while read -r peer entries; do
      [ "$peer" != "$P_CLIENT_KEY" ] || continue
      for entry in $entries; do
        range=$(range_of "$entry")
        if [ -n "$range" ]; then used+=("$range"); fi
      done
    done < <(wg show wg0 allowed-ips 2>/dev/null || true)
  fi
  is_free_host() {
    local value=$1 range first last
    [ "$value" -gt "$subnet_start" ] && [ "$value" -lt "$subnet_end" ] || return 1
    [ "$value" != "$server_address" ] || return 1
    for range in "${used[@]}"; do
      read -r first last <<<"$range"
      if [ "$value" -ge "$first" ] && [ "$value" -le "$last" ]; then return 1; fi
    done
  }

  client_address=""
  if [ "$client_section" -ge 0 ]; then
    for entry in $(allowed_entries only "$client_section"); do
      if [[ $entry == */32 ]] && is_ipv4 "${entry%/32}"; then
        client_address=$(ip_to_int "${entry%/32}")
        break
      fi
    done
  fi
  if [ -z "$client_address" ] && [ -n "$P_ADDRESS" ] && is_ipv4 "$P_ADDRESS" &&
    is_free_host "$(ip_to_int "$P_ADDRESS")"; then
    client_address=$(ip_to_int "$P_ADDRESS")
  fi
  if [ -z "$client_address" ]; then
    for ((value = subnet_start + 1; value < subnet_end; value++)); do
      if is_free_host "$value"; then
        client_address=$value
        break
      fi
    done
  fi
  [ -n "$client_address" ] || fail "$T_NO_FREE_ADDRESS"
  client_ip=$(int_to_ip "$client_address")

  # WireGuard's own port: the public one, or an inner one behind the unmasker.
  if [ "$mask" = on ]; then
    wg_port=""
    if [ -n "$env_wg_port" ] && [ "$env_wg_port" != "$port" ]; then wg_port=$env_wg_port; fi
    candidate=$port
    for ((try = 0; try < 200 && ${#wg_port} == 0; try++)); do
      candidate=$((candidate + 1))
      if [ "$candidate" -gt 65535 ]; then candidate=1025; fi
      [ "$candidate" != "$port" ] || continue
      if [ "$candidate" = "$live_port" ] || port_is_free "$candidate"; then wg_port=$candidate; fi
    done
    [ -n "$wg_port" ] || fail "$T_NO_INNER_PORT"
  else
    wg_port=$port
  fi
  if [ "$state" = fresh ] && ! port_is_free "$port"; then
    fail "$T_PORT_BUSY_1$port$T_PORT_BUSY_2"
  fi

  # The new wg0.conf: the [Interface] kept but for its ListenPort, this
  # client's block replaced where it stands (or appended), all else as it was.
  peer_block=("[Peer]" "# $P_TITLE" "PublicKey = $P_CLIENT_KEY")
  if [ -n "$P_PSK" ]; then peer_block+=("PresharedKey = $P_PSK"); fi
  peer_block+=("AllowedIPs = $client_ip/32")
  new_conf=()
  if [ "$state" = fresh ]; then
    new_conf=("[Interface]" "PrivateKey = $server_key"
      "Address = $(int_to_ip "$server_address")/$subnet_prefix" "ListenPort = $wg_port" ""
      "${peer_block[@]}")
  else
    interface_section=$(first_section interface)
    client_last=-1
    for ((i = 0; i < ${#conf_lines[@]}; i++)); do
      if [ "${line_section[i]}" = "$client_section" ] && [ -n "${line_key[i]}" ]; then
        client_last=$i
      fi
    done
    listen_written=no
    has_listen_line=no
    if [ -n "$(conf_values interface listenport)" ]; then has_listen_line=yes; fi
    for ((i = 0; i < ${#conf_lines[@]}; i++)); do
      section=${line_section[i]}
      if [ "$section" = "$client_section" ] && [ "$client_section" -ge 0 ]; then
        if [ "$i" = "${section_start[section]}" ]; then new_conf+=("${peer_block[@]}"); fi
        if [ "$i" -gt "$client_last" ]; then new_conf+=("${conf_lines[i]}"); fi
        continue
      fi
      if [ "$section" = "$interface_section" ] && [ "${line_key[i]}" = listenport ]; then
        if [ "$listen_written" = no ]; then new_conf+=("ListenPort = $wg_port"); fi
        listen_written=yes
        continue
      fi
      new_conf+=("${conf_lines[i]}")
      if [ "$section" = "$interface_section" ] && [ "$i" = "${section_start[section]}" ] &&
        [ "$has_listen_line" = no ]; then
        new_conf+=("ListenPort = $wg_port")
      fi
    done
    if [ "$client_section" -lt 0 ]; then
      while [ "${#new_conf[@]}" -gt 0 ] && [[ ${new_conf[-1]} =~ ^[[:space:]]*$ ]]; do
        unset 'new_conf[-1]'
      done
      new_conf+=("" "${peer_block[@]}")
    fi
  fi
  conf_text=$(printf '%s\n' "${new_conf[@]}")$'\n'
  env_text="VERSION=1"$'\n'"PORT=$port"$'\n'"MASK=$mask"$'\n'"WG_PORT=$wg_port"$'\n'

  install -d -m 0700 "$state_dir"
  chmod 0700 "$state_dir"
  if [ "$switching" = yes ]; then
    rm -rf -- "$prev_dir"
    install -d -m 0700 "$prev_dir"
    for file in "$conf" "$env_file" "$net_script"; do
      if [ -e "$file" ]; then cp -p -- "$file" "$prev_dir/"; fi
    done
  fi
  install -d -m 0700 "$conf_dir"
  if [ "$state" = foreign ] && ! [ -e "$conf.pelorin-orig" ]; then
    cp -- "$conf" "$conf.pelorin-orig"
    chmod 0600 "$conf.pelorin-orig"
  fi
  write_file "$conf" 0600 "$conf_text"
  write_file "$env_file" 0600 "$env_text"
  say "PELORIN_TUNNEL_ADDRESS=$client_ip/32"
  say "PELORIN_PORT=$port"
  say "PELORIN_SERVER_PUBLIC_KEY=$server_public"

  # A failure while switching puts the previous mode back before saying why.
  restore_previous_mode() {
    [ "$switching" = yes ] && [ -d "$prev_dir" ] || return 0
    local file
    for file in wg0.conf:"$conf" exit.env:"$env_file" pelorin-exit-net:"$net_script"; do
      if [ -e "$prev_dir/${file%%:*}" ]; then cp -p -- "$prev_dir/${file%%:*}" "${file#*:}"; fi
    done
    if is_up && [ -n "$live_port" ]; then wg set wg0 listen-port "$live_port" || true; fi
    if [ -x "$net_script" ]; then "$net_script" up || true; fi
    if [ "$old_mask" = on ]; then
      systemctl enable "$mask_unit" >/dev/null 2>&1 || true
      systemctl restart "$mask_unit" >/dev/null 2>&1 || true
    elif unit_exists "$mask_unit"; then
      systemctl disable --now "$mask_unit" >/dev/null 2>&1 || true
    fi
    rm -rf -- "$prev_dir"
  }
  stage_fail() {
    trap - ERR
    restore_previous_mode
    fail "$@"
  }

  # --- network ----------------------------------------------------------------
  say "PELORIN_STAGE=network"
  units_changed=no
  sysctl_text="net.ipv4.ip_forward = 1"$'\n'
  for buffer in rmem_max wmem_max; do
    current=$(sysctl -n "net.core.$buffer" 2>/dev/null || printf 0)
    if [[ $current =~ ^[0-9]+$ ]] && [ "$current" -le 4194304 ]; then
      sysctl_text+="net.core.$buffer = 4194304"$'\n'
      if [ "$current" -lt 4194304 ]; then sysctl -q -w "net.core.$buffer=4194304" || true; fi
    fi
  done
  install -d -m 0755 /etc/sysctl.d
  write_file "$sysctl_file" 0644 "$sysctl_text"
  sysctl -q -w net.ipv4.ip_forward=1 || stage_fail "$T_NET_FAIL"

  subnet_text="$(int_to_ip "$subnet_start")/$subnet_prefix"
  inner_drop=""
  if [ "$mask" = on ]; then inner_drop="iifname != \"lo\" udp dport $wg_port drop"; fi
  # The interpreter line is spelled with an escape: a pasted script must not
  # meet history expansion.
  net_text="#"$'\041'"/bin/bash
# $T_NET_COMMENT
# up: forwarding and NAT for wg0 in the table inet pelorin_exit; down: removes them.
set -eu
rules() {
  printf '%s\\n' 'table inet pelorin_exit {}' 'delete table inet pelorin_exit' \\
    'table inet pelorin_exit {' \\
    '  chain input {' \\
    '    type filter hook input priority 0; policy accept;' \\
    '    udp dport $port accept' \\
    '    $inner_drop' \\
    '  }' \\
    '  chain forward {' \\
    '    type filter hook forward priority 0; policy accept;' \\
    '    iifname \"wg0\" accept' \\
    '    oifname \"wg0\" ct state established,related accept' \\
    '  }' \\
    '  chain postrouting {' \\
    '    type nat hook postrouting priority 100; policy accept;' \\
    '    ip saddr $subnet_text oifname != \"wg0\" masquerade' \\
    '  }' \\
    '}'
}
# Every rule this file ever added carries the comment pelorin-exit.
iptables_clear() {
  command -v iptables >/dev/null 2>&1 || return 0
  for chain in INPUT FORWARD; do
    iptables -S \"\$chain\" 2>/dev/null | grep -e '--comment pelorin-exit' | while read -r -a rule; do
      iptables -D \"\${rule[@]:1}\" || true
    done
  done
}
iptables_add() {
  command -v iptables >/dev/null 2>&1 || return 0
  iptables -I FORWARD 1 -o wg0 -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT -m comment --comment pelorin-exit
  iptables -I FORWARD 1 -i wg0 -j ACCEPT -m comment --comment pelorin-exit
  if iptables -S INPUT 2>/dev/null | grep -q -e '^-P INPUT DROP' -e '-j DROP' -e '-j REJECT'; then
    iptables -I INPUT 1 -p udp --dport $port -j ACCEPT -m comment --comment pelorin-exit
  fi
}
case \"\${1:-}\" in
  up)
    rules | nft -f -
    iptables_clear
    iptables_add
    ;;
  down)
    iptables_clear
    if nft list table inet pelorin_exit >/dev/null 2>&1; then nft delete table inet pelorin_exit; fi
    ;;
  *)
    echo \"usage: \$0 up|down\" >&2
    exit 2
    ;;
esac
"
  install -d -m 0755 "$lib_dir"
  chmod 0755 "$lib_dir"
  write_file "$net_script" 0755 "$net_text"
  net_unit_text="[Unit]
Description=Pelorin exit server forwarding and firewall
After=network-pre.target nftables.service netfilter-persistent.service ufw.service
PartOf=nftables.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=$net_script up
ExecStop=$net_script down

[Install]
WantedBy=multi-user.target
"
  write_file "$unit_dir/$net_unit" 0644 "$net_unit_text"
  if [ "$file_changed" = yes ]; then units_changed=yes; fi

  mask_unit_text=""
  if [ "$mask" = on ]; then
    capabilities=""
    if [ "$port" -lt 1024 ]; then capabilities=CAP_NET_BIND_SERVICE; fi
    mask_unit_text="[Unit]
Description=Pelorin exit server masking
After=network-online.target wg-quick@wg0.service
Wants=network-online.target

[Service]
ExecStart=$lib_dir/pelorin-mask-server $port $wg_port
StandardInput=file:$key_file
DynamicUser=yes
LimitNOFILE=4096
CapabilityBoundingSet=$capabilities
AmbientCapabilities=$capabilities
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
RestrictAddressFamilies=AF_INET AF_UNIX
MemoryDenyWriteExecute=yes
Restart=always
RestartSec=2

[Install]
WantedBy=multi-user.target
"
    write_file "$unit_dir/$mask_unit" 0644 "$mask_unit_text"
    mask_unit_changed=$file_changed
    if [ "$file_changed" = yes ]; then units_changed=yes; fi
  fi
  if [ "$units_changed" = yes ]; then systemctl daemon-reload || true; fi

  systemctl enable "$net_unit" >/dev/null 2>&1 || true
  "$net_script" up || stage_fail "$T_NET_FAIL"
  if ! systemctl is-active --quiet "$net_unit"; then
    systemctl start "$net_unit" || stage_fail "$T_NET_FAIL"
  fi
  # ufw's answer is read whole before it is searched: "grep -q" in a pipe
  # stops reading at the match, and ufw, still writing, then fails with
  # SIGPIPE, which pipefail turns into "not active".
  ufw_status=""
  if command -v ufw >/dev/null 2>&1; then ufw_status=$(ufw status 2>/dev/null || true); fi
  if [[ $'\n'$ufw_status == *$'\nStatus: active'* ]]; then
    # A rule ufw refuses would leave the port closed: the run fails here,
    # with ufw's own words above the rule it refused.
    if ! ufw allow "$port/udp" comment pelorin-exit >/dev/null; then
      stage_fail "${T_UFW_FAIL_1}ufw allow $port/udp$T_UFW_FAIL_2"
    fi
    if ! ufw route allow in on wg0 comment pelorin-exit >/dev/null; then
      stage_fail "${T_UFW_FAIL_1}ufw route allow in on wg0$T_UFW_FAIL_2"
    fi
  fi
  if systemctl is-active --quiet firewalld 2>/dev/null; then
    say "$T_FIREWALLD_1$port$T_FIREWALLD_2"
  fi

  # --- service ----------------------------------------------------------------
  say "PELORIN_STAGE=service"
  mask_changed=no
  if [ "$mask" = on ]; then
    if [ "$built" = yes ]; then
      install -m 0755 "$build_dir/pelorin-mask-server" "$lib_dir/pelorin-mask-server"
      install -m 0644 "$build_dir/pelorin-mask-server.c" "$lib_dir/pelorin-mask-server.c"
      mask_changed=yes
    fi
    mask_key=$({
      printf '%s' pelorin-mask-v1
      printf '%s\n' "$server_public" | base64 -d
    } | sha256sum)
    write_file "$key_file" 0600 "${mask_key%% *}"$'\n'
    if [ "$file_changed" = yes ] || [ "$mask_unit_changed" = yes ]; then mask_changed=yes; fi
  elif unit_exists "$mask_unit"; then
    # Off: the unmasker lets go of the public port before WireGuard takes it.
    systemctl disable --now "$mask_unit" >/dev/null 2>&1 || true
  fi

  if is_up; then
    # Live changes only add or update: other peers and sessions stay.
    if [ -n "$P_PSK" ]; then
      output=$(wg set wg0 peer "$P_CLIENT_KEY" preshared-key <(printf '%s\n' "$P_PSK") \
        allowed-ips "$client_ip/32" 2>&1) || stage_fail "$T_WG_FAIL_1$output$T_WG_FAIL_2"
    else
      output=$(wg set wg0 peer "$P_CLIENT_KEY" preshared-key /dev/null \
        allowed-ips "$client_ip/32" 2>&1) || stage_fail "$T_WG_FAIL_1$output$T_WG_FAIL_2"
    fi
    if [ "$(wg show wg0 listen-port 2>/dev/null || true)" != "$wg_port" ]; then
      output=$(wg set wg0 listen-port "$wg_port" 2>&1) ||
        stage_fail "$T_WG_FAIL_1$output$T_WG_FAIL_2"
    fi
    if [ "$state" = fresh ] || systemctl is-active --quiet wg-quick@wg0 2>/dev/null; then
      systemctl enable wg-quick@wg0 >/dev/null 2>&1 || true
    fi
  else
    if ! systemctl enable --now wg-quick@wg0 >/dev/null 2>&1; then
      stage_fail "$T_WG_FAIL_1$(journal_tail wg-quick@wg0)$T_WG_FAIL_2"
    fi
  fi

  if [ "$mask" = on ]; then
    # On: the unmasker binds the public port once WireGuard has moved off it.
    systemctl enable "$mask_unit" >/dev/null 2>&1 || true
    if [ "$mask_changed" = yes ] || ! systemctl is-active --quiet "$mask_unit"; then
      systemctl restart "$mask_unit" || true
    fi
    ready=no
    for _ in $(seq 1 50); do
      if systemctl is-active --quiet "$mask_unit" && ! port_is_free "$port"; then
        ready=yes
        break
      fi
      sleep 0.1
    done
    if [ "$ready" = no ]; then
      stage_fail "$T_MASK_FAIL_1$(journal_tail "$mask_unit")$T_MASK_FAIL_2"
    fi
  fi
  rm -rf -- "$prev_dir"
  say "PELORIN_MASK=$mask"

  # --- done -------------------------------------------------------------------
  say "PELORIN_STAGE=done"
  say ""
  external=""
  read -r _ _ ssh_server _ <<<"${SSH_CONNECTION:-}" || true
  if [ -n "${ssh_server:-}" ] && is_ipv4 "$ssh_server"; then
    external=$ssh_server
  else
    external=$(ip -4 route get 1.1.1.1 2>/dev/null | sed -n 's/.* src \([0-9.]*\).*/\1/p' | head -n 1 || true)
  fi
  if [ -z "$external" ] || ! is_ipv4 "$external"; then
    external="?"
  else
    value=$(ip_to_int "$external")
    for range in 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 100.64.0.0/10 169.254.0.0/16; do
      read -r first last < <(range_of "$range")
      if [ "$value" -ge "$first" ] && [ "$value" -le "$last" ]; then
        external="? ($external)"
        break
      fi
    done
  fi
  mask_word=$T_OFF
  if [ "$mask" = on ]; then mask_word=$T_ON; fi
  say "$T_SUM_KEY"
  say "$server_public"
  say "$T_SUM_ADDRESS"
  say "$client_ip/32"
  say "$T_SUM_EXT"
  say "$external"
  say "$T_SUM_PORT"
  say "$port"
  say "$T_SUM_MASK $mask_word"
  say "$T_SUM_FW_1$port$T_SUM_FW_2"
)

main "$@" </dev/null
