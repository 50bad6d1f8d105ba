#!/usr/bin/env bash
# The forwarder against dnsmasq through a network namespace, the full form
# of the benchmark (CI runs the short loopback form, pelorin_core_dns_bench).
# Needs root, dnsmasq, dnsperf, dig, tc and a built dnsfwd-bench:
#
#   sudo bash bench/dns-forwarder.sh build/release/bin/dnsfwd-bench [seconds]
#
# Everything lives in the namespace "pbench-$$" and on 127.0.0.2/127.0.0.3;
# on exit it stops only the processes it started, by their pids, and removes
# its namespace. Figures go to standard output (keep them in bench/results.txt).
set -euo pipefail
forwarder=${1:?usage: dns-forwarder.sh path/to/dnsfwd-bench [seconds]}
seconds=${2:-10}
space="pbench-$$"
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$space" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$space"
ip link add pbv0-$$ type veth peer name pbv1-$$
ip link set pbv1-$$ netns "$space"
ip addr add 10.250.0.1/29 dev pbv0-$$
ip link set pbv0-$$ up
ip netns exec "$space" sh -c "ip addr add 10.250.0.2/29 dev pbv1-$$; ip addr add 10.250.0.3/29 dev pbv1-$$; ip link set pbv1-$$ up; ip link set lo up"

for i in $(seq 0 19999); do echo "h$i.bench.test A"; done > "$work/bench.txt"
for i in $(seq 0 19999); do echo "h$i.direct.test A"; done > "$work/direct.txt"

common=(--keep-in-foreground --conf-file=/dev/null --no-hosts --no-resolv --no-poll --bind-interfaces --cache-size=0 --user=root)
ip netns exec "$space" dnsmasq "${common[@]}" --listen-address=10.250.0.2 \
  --address=/bench.test/198.51.100.7 --address=/direct.test/198.51.100.8 & pids+=($!)
dnsmasq "${common[@]}" --listen-address=127.0.0.2 --port=5300 --server=10.250.0.2 --dns-forward-max=64 & pids+=($!)
"$forwarder" --bind 127.0.0.3 --port 5300 --upstream 10.250.0.2 --interface pbv0-$$ & pids+=($!)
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
echo "   upstream alone: $(dnsperf -s 10.250.0.2 -d "$work/bench.txt" -l "$seconds" -q 50 | figures)"
echo "   dnsmasq:        $(dnsperf -s 127.0.0.2 -p 5300 -d "$work/bench.txt" -l "$seconds" -q 50 | figures)"
echo "   pelorin:        $(dnsperf -s 127.0.0.3 -p 5300 -d "$work/bench.txt" -l "$seconds" -q 50 | figures)"
echo "2. latency at 2,000 q/s"
echo "   dnsmasq:        $(dnsperf -s 127.0.0.2 -p 5300 -d "$work/bench.txt" -l "$seconds" -Q 2000 -q 64 -v | percentiles)"
echo "   pelorin:        $(dnsperf -s 127.0.0.3 -p 5300 -d "$work/bench.txt" -l "$seconds" -Q 2000 -q 64 -v | percentiles)"

echo "3. isolation: exit upstream 10.250.0.3 dropped, direct.test through 10.250.0.2"
kill "$ours"; wait "$ours" 2>/dev/null || true
ip netns exec "$space" tc qdisc add dev pbv1-$$ ingress
ip netns exec "$space" tc filter add dev pbv1-$$ parent ffff: protocol ip u32 match ip dst 10.250.0.3/32 action drop
"$forwarder" --bind 127.0.0.3 --port 5300 --upstream 10.250.0.3 --interface pbv0-$$ \
  --zone direct.test --direct-upstream 10.250.0.2 --direct-interface pbv0-$$ & pids+=($!)
sleep 1
dnsperf -s 127.0.0.3 -p 5300 -d "$work/bench.txt" -l "$seconds" -q 200 > /dev/null & flood=$!
sleep 1
echo "   direct zone:    $(dnsperf -s 127.0.0.3 -p 5300 -d "$work/direct.txt" -l $((seconds - 2)) -Q 200 -v | percentiles) (aim: p99 < 5 ms)"
echo "   self-test:      $(dig @127.0.0.3 -p 5300 +tries=1 +time=1 x.selftest.pelorin.invalid | awk '/Query time/ {print $4, $5}')"
wait "$flood" || true
