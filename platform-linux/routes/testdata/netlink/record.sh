#!/bin/bash
# Records the kernel's answers to a route, rule and link dump, and what ip
# lists for the same tables, in a network namespace of its own (as root):
#   bash record.sh
# writes routes.bin, rules.bin, links.bin, routes.json and rules.json here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ns=pelorin-record-$$
ip netns add "$ns"
trap 'ip netns del "$ns"' EXIT
inns() { ip -n "$ns" "$@"; }
inns link set lo up
inns link add link0 type veth peer name peer0
inns link add link1 type veth peer name peer1
inns link set peer0 up
inns link set peer1 up
inns link set link0 up
inns link set link1 up
inns addr add 192.0.2.2/24 dev link0
inns addr add 198.51.100.2/28 dev link1
inns -4 route add default via 192.0.2.1 dev link0 metric 100
inns -4 route add unreachable 0.0.0.0/1 metric 5200 proto 157
inns -4 route add prohibit 128.0.0.0/1 metric 5200 proto 157
inns -4 route add blackhole 203.0.113.203/32
inns -4 route add throw 198.51.100.0/25 table 5200 proto 157
inns -4 route add 203.0.113.64/26 dev link0 src 192.0.2.2
inns -4 route add 198.51.100.200 via 10.9.9.9 dev link0 onlink
inns -4 route add 198.51.100.128/26 via 198.51.100.1 dev link1 table 5201 metric 7 proto 157
inns -4 route add 203.0.113.0/26 nexthop via 192.0.2.1 dev link0 nexthop via 198.51.100.1 dev link1
inns -4 rule add priority 100 from 192.0.2.0/24 table 5200 proto 157
inns -4 rule add priority 110 not fwmark 0x51/0xff table 5201
inns -4 rule add priority 120 to 198.51.100.0/24 goto 32766
inns -4 rule add priority 130 iif lo table main suppress_prefixlength 0
inns -4 rule add priority 140 oif link1 unreachable
inns -4 rule add priority 150 from 203.0.113.7 ipproto tcp table 5200
ip netns exec "$ns" python3 - "$here" <<'PY'
import socket, struct, sys
here = sys.argv[1]
NLMSG_DONE, NLMSG_ERROR, NLM_F_REQUEST, NLM_F_DUMP = 3, 2, 1, 0x300
def dump(kind, family, body_size, sequence):
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    s.bind((0, 0))
    body = bytes([family]) + bytes(body_size - 1)
    s.send(struct.pack("=IHHII", 16 + body_size, kind, NLM_F_REQUEST | NLM_F_DUMP, sequence, 0) + body)
    answer = b""
    while True:
        data = s.recv(65536)
        at = 0
        while at + 16 <= len(data):
            length, mtype, _, _, _ = struct.unpack_from("=IHHII", data, at)
            answer += data[at:at + length] + bytes((4 - length % 4) % 4)
            at += (length + 3) & ~3
            if mtype in (NLMSG_DONE, NLMSG_ERROR):
                return answer
for name, kind, family, size, sequence in (("routes", 26, 2, 12, 1), ("rules", 34, 2, 12, 2), ("links", 18, 0, 16, 3)):
    open(f"{here}/{name}.bin", "wb").write(dump(kind, family, size, sequence))
PY
inns -4 -j -N -d route show table all > "$here/routes.json"
inns -4 -j -N rule show > "$here/rules.json"
