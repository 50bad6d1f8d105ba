#!/usr/bin/env bash
# The forwarder against dnsmasq through a network namespace, the full form
# of the benchmark (CI runs the short loopback form, pelorin_core_dns_bench).
# Needs root, dnsmasq, dnsperf, dig and a built dnsfwd-bench:
#
#   sudo bash bench/dns-forwarder.sh build/release/bin/dnsfwd-bench [seconds]
#
# Everything lives in two namespaces of its own: "pbc-$$" (the forwarder,
# dnsmasq as the reference and dnsperf, on 127.0.0.2 and 127.0.0.3) and
# "pbu-$$" (the upstream), joined by a veth pair made inside them; the
# machine's own network is never touched. On exit it stops only the
# processes it started, by their pids, and removes its namespaces.
# Figures go to standard output (keep them in bench/results.txt).
set -euo pipefail
forwarder=${1:?usage: dns-forwarder.sh path/to/dnsfwd-bench [seconds]}
seconds=${2:-10}
client="pbc-$$"
up="pbu-$$"
work=$(mktemp -d)
pids=()
# In the client namespace; background programs are started with
# `ip netns exec` itself, which becomes the program, so its pid is theirs.
in_client() { ip netns exec "$client" "$@"; }

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$up" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

ip netns add "$client"
ip netns add "$up"
ip -n "$client" link add pbv0 type veth peer name pbv1 netns "$up"
ip -n "$client" addr add 10.250.0.1/29 dev pbv0
ip -n "$client" link set pbv0 up
ip -n "$client" link set lo up
ip -n "$up" addr add 10.250.0.2/29 dev pbv1
ip -n "$up" addr add 10.250.0.3/29 dev pbv1
ip -n "$up" link set pbv1 up
ip -n "$up" link set lo up

for i in $(seq 0 19999); do echo "h$i.bench.test A"; done > "$work/bench.txt"
for i in $(seq 0 19999); do echo "h$i.direct.test A"; done > "$work/direct.txt"

common=(--keep-in-foreground --conf-file=/dev/null --no-hosts --no-resolv --no-poll --bind-interfaces --cache-size=0 --user=root)
ip netns exec "$up" dnsmasq "${common[@]}" --listen-address=10.250.0.2 \
  --address=/bench.test/198.51.100.7 --address=/direct.test/198.51.100.8 & pids+=($!)
ip netns exec "$client" dnsmasq "${common[@]}" --listen-address=127.0.0.2 --port=5300 --server=10.250.0.2 --dns-forward-max=64 & pids+=($!)
ip netns exec "$client" "$forwarder" --bind 127.0.0.3 --port 5300 --upstream 10.250.0.2 --interface pbv0 & pids+=($!)
ours=$!
sleep 1

figures() {  # dnsperf output -> "qps lost" / percentiles of -v lines
  awk '/Queries per second/ {q=$4} /Queries lost/ {l=$3} END {printf "%s q/s, lost %s", q, l}'
}
percentiles() {
  awk '/^> / {print $NF}' | sort -n | awk '{v[NR]=$1} END {if (NR==0) {print "no answers"; exit}
    printf "p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms", v[int(NR*.5)+1]*1000, v[int(NR*.9)+1]*1000, v[int(NR*.99)+1]*1000, v[NR]*1000}'
}

echo "1. throughput, 50 outstanding, $seconds s"
echo "   upstream alone: $(in_client dnsperf -s 10.250.0.2 -d "$work/bench.txt" -l "$seconds" -q 50 | figures)"
echo "   dnsmasq:        $(in_client dnsperf -s 127.0.0.2 -p 5300 -d "$work/bench.txt" -l "$seconds" -q 50 | figures)"
echo "   pelorin:        $(in_client dnsperf -s 127.0.0.3 -p 5300 -d "$work/bench.txt" -l "$seconds" -q 50 | figures)"
echo "2. latency at 2,000 q/s"
echo "   dnsmasq:        $(in_client dnsperf -s 127.0.0.2 -p 5300 -d "$work/bench.txt" -l "$seconds" -Q 2000 -q 64 -v | percentiles)"
echo "   pelorin:        $(in_client dnsperf -s 127.0.0.3 -p 5300 -d "$work/bench.txt" -l "$seconds" -Q 2000 -q 64 -v | percentiles)"

echo "3. isolation: exit upstream 10.250.0.3 dropped, direct.test through 10.250.0.2"
kill "$ours"; wait "$ours" 2>/dev/null || true
# Frames for 10.250.0.3 go to a hardware address nobody has: they vanish.
ip -n "$up" addr del 10.250.0.3/29 dev pbv1
ip -n "$client" neigh replace 10.250.0.3 lladdr 02:00:00:00:00:99 dev pbv0 nud permanent
ip netns exec "$client" "$forwarder" --bind 127.0.0.3 --port 5300 --upstream 10.250.0.3 --interface pbv0 \
  --zone direct.test --direct-upstream 10.250.0.2 --direct-interface pbv0 & pids+=($!)
sleep 1
ip netns exec "$client" dnsperf -s 127.0.0.3 -p 5300 -d "$work/bench.txt" -l "$seconds" -q 200 > /dev/null & flood=$!
sleep 1
echo "   direct zone:    $(in_client dnsperf -s 127.0.0.3 -p 5300 -d "$work/direct.txt" -l $((seconds - 2)) -Q 200 -v | percentiles) (aim: p99 < 5 ms)"
echo "   self-test:      $(in_client dig @127.0.0.3 -p 5300 +tries=1 +time=1 x.selftest.pelorin.invalid | awk '/Query time/ {print $4, $5}')"
wait "$flood" || true
