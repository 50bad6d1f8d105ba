#!/usr/bin/python3
"""The cases check-ipv6-set-ups.sh runs against the real network managers.

Each case makes one link in the booted container (a veth pair whose other
end lives in the container's namespace "peers", where 2001:db8:*::1 answers
as the router) and has it configured with a static IPv6 set-up: by
systemd-networkd from a .network file, by NetworkManager from a connection
with a manual address, or by ip alone as ifupdown leaves it. Then, twice:

- "alone": the link's IPv6 switched off and on as the service's old switch
  did (disable_ipv6 1, then 0, then nmcli device reapply), to show what the
  manager itself brings back;
- "service": pelorin-lab-ipv6-switch, the service's own Linux network
  settings, run from this computer in the container's network namespace
  with the container's nmcli.

After each, the link's global addresses and routes are compared with what
they were before. The listings ip gave before the switch are written as
fixtures (platform-linux/network/testdata/ipv6-CASE.*.json) for the
reading's table test.
"""
import argparse
import os
import re
import stat
import subprocess
import sys
import tempfile
import time

# The container as record_real_tools.py reaches it, beside this file.
from record_real_tools import ENVIRONMENT, Container


def waited(container, what, test, seconds=30):
    """Whether `test` came true in time; says so when it did not."""
    try:
        container.wait_for(what, test, seconds)
        return True
    except RuntimeError as error:
        print("  " + str(error))
        return False


def veth(name):
    return ["ip link add %s type veth peer name %sp netns peers" % (name, name),
            "ip -n peers link set %sp up" % name]


CASES = [
    {"name": "networkd", "link": "nd1", "router": "2001:db8:7::1",
     "about": "systemd-networkd: Address= and Gateway= of a .network file, a Route= in table 100",
     "commands": veth("nd1") + [
         "ip -n peers -6 address add 2001:db8:7::1/64 dev nd1p nodad",
         "printf '[Match]\\nName=nd1\\n\\n[Link]\\nRequiredForOnline=no\\n\\n[Network]\\n"
         "Address=2001:db8:7::2/64\\nGateway=2001:db8:7::1\\nIPv6AcceptRA=no\\n\\n"
         "[Route]\\nDestination=2001:db8:50::/48\\nGateway=2001:db8:7::1\\nTable=100\\n'"
         " >/etc/systemd/network/50-lab-nd1.network",
         "systemctl start systemd-networkd",
         "networkctl reload",
         "ip link set nd1 up"],
     "ready": ["2001:db8:7::2/64", "default via 2001:db8:7::1", "2001:db8:50::/48"],
     "cleanup": ["rm -f /etc/systemd/network/50-lab-nd1.network",
                 "systemctl stop systemd-networkd systemd-networkd.socket"]},
    {"name": "networkmanager", "link": "nm1", "router": "2001:db8:8::1",
     "about": "NetworkManager: a connection with a manual IPv6 address and gateway",
     "commands": veth("nm1") + [
         "ip -n peers -6 address add 2001:db8:8::1/64 dev nm1p nodad",
         "ip link set nm1 up",
         "nmcli connection add type ethernet ifname nm1 con-name lab-nm1 ipv4.method disabled"
         " ipv6.method manual ipv6.addresses 2001:db8:8::2/64 ipv6.gateway 2001:db8:8::1",
         "nmcli -w 20 connection up lab-nm1"],
     "ready": ["2001:db8:8::2/64", "default via 2001:db8:8::1"],
     "cleanup": ["nmcli connection delete lab-nm1"]},
    {"name": "ip", "link": "eth1", "router": "2001:db8:6::1",
     "about": "ip alone, as ifupdown or the user leave it",
     "commands": veth("eth1") + [
         "ip -n peers -6 address add 2001:db8:6::1/64 dev eth1p nodad",
         "echo 0 >/proc/sys/net/ipv6/conf/eth1/accept_ra",
         "ip link set eth1 up",
         "ip -6 address add 2001:db8:6::2/64 dev eth1",
         "ip -6 route add default via 2001:db8:6::1 dev eth1"],
     "ready": ["2001:db8:6::2/64", "default via 2001:db8:6::1"],
     "cleanup": []},
]

COUNTING = re.compile(r" (valid_lft|preferred_lft|expires) \S+| tentative| dynamic")


def set_up(container, link):
    """The link's global addresses and routes, without what counts down, and
    without its link-local address, which NetworkManager makes anew."""
    lines = []
    for line in container.run(["ip", "-6", "-o", "address", "show", "dev", link, "scope",
                               "global"]).stdout.splitlines():
        line = re.sub(r"^\d+: \S+\s+|\\\s+", "", line)
        lines.append("address " + COUNTING.sub("", line))
    for line in container.run(["ip", "-6", "route", "show", "table", "all", "dev",
                               link]).stdout.splitlines():
        if not line.startswith("local fe80:"):
            lines.append("route " + COUNTING.sub("", line))
    return "\n".join(sorted(lines))


def settled(container, link):
    return "tentative" not in container.run(["ip", "-6", "address", "show", "dev", link]).stdout


def switch_alone(container, link):
    conf = "/proc/sys/net/ipv6/conf/%s/disable_ipv6" % link
    container.sh("echo 1 >%s" % conf)
    time.sleep(2)
    container.sh("echo 0 >%s" % conf)
    done = container.run(["nmcli", "device", "reapply", link])
    return "nmcli device reapply: status %d %s" % (done.returncode,
                                                   (done.stdout + done.stderr).strip())


def switch_by_the_service(container, link, program, nmcli):
    done = subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % container.leader, "--"] +
                          ENVIRONMENT + [program, link, "--nmcli", nmcli],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return "status %d\n%s%s" % (done.returncode, done.stdout, done.stderr)


def run_case(container, case, program, nmcli, fixtures):
    link = case["link"]
    print("== %s (%s)" % (case["name"], case["about"]))
    container.sh("\n".join(case["commands"]))
    ok = waited(container, link + " configured",
                lambda: all(part in set_up(container, link) for part in case["ready"])
                and settled(container, link))
    before = set_up(container, link)
    print("  before:\n    " + before.replace("\n", "\n    "))
    if fixtures:
        for what, argv in (("addresses", ["ip", "-j", "-6", "address", "show", "dev", link]),
                           ("routes", ["ip", "-N", "-d", "-j", "-6", "route", "show", "table",
                                       "all", "dev", link])):
            with open(os.path.join(fixtures, "ipv6-%s.%s.json" % (case["name"], what)), "w") as out:
                out.write(container.run(argv, check=True).stdout)
    results = {}
    for way, switch in (("alone", lambda: switch_alone(container, link)),
                        ("service", lambda: switch_by_the_service(container, link, program, nmcli))):
        said = switch()
        back = waited(container, link + " as before", lambda: set_up(container, link) == before, 10)
        results[way] = back
        print("  %s: %s" % (way, "all back" if back else "NOT all back"))
        print("    " + said.strip().replace("\n", "\n    "))
        if not back:
            print("    now:\n      " + set_up(container, link).replace("\n", "\n      "))
            # What the manager left lost, put back by hand for the next way.
            container.sh("ip link set %s down; ip link set %s up" % (link, link))
            if case["name"] == "networkd":
                container.sh("networkctl reconfigure %s" % link)
            elif case["name"] == "networkmanager":
                container.sh("nmcli -w 20 connection up lab-nm1")
            else:
                container.sh("ip -6 address replace 2001:db8:6::2/64 dev eth1; "
                             "ip -6 route replace default via 2001:db8:6::1 dev eth1")
            waited(container, link + " configured again",
                   lambda: set_up(container, link) == before)
    for command in case["cleanup"]:
        container.run(["sh", "-c", command])
    container.run(["ip", "link", "del", link])
    return ok and results["service"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--leader", required=True, type=int)
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixtures")
    options = parser.parse_args()
    container = Container(options.leader)
    with tempfile.TemporaryDirectory() as scratch:
        # The container's own nmcli, as the service on that computer runs it.
        nmcli = os.path.join(scratch, "nmcli")
        with open(nmcli, "w") as out:
            out.write("#!/bin/sh\nexec nsenter -t %d -a -- %s nmcli \"$@\"\n"
                      % (options.leader, " ".join(ENVIRONMENT)))
        os.chmod(nmcli, stat.S_IRWXU)
        container.sh("ip netns add peers")
        try:
            passed = [run_case(container, case, options.program, nmcli, options.fixtures)
                      for case in CASES]
        finally:
            container.run(["ip", "netns", "del", "peers"])
    print("== %d of %d set-ups all back after the service's switch" % (sum(passed), len(passed)))
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
