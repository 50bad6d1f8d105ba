#!/usr/bin/python3
"""The cases record-real-tools.sh records inside its container.

Each case makes links (veth pairs whose other ends live in the namespace
"peers" of the container), sets the services up as the case says, then runs
its steps: resolvectl and nmcli as the service runs them (no terminal, the
environment of the service's children) and keeps what each printed and
returned. Beside the commands that made the state, each case keeps the same
state in the stand-in's terms ("world": the state.json of the fake
resolvectl and of the fake nmcli), so that the stand-in's test can start
from it and run the same steps.
"""
import argparse
import json
import shlex
import subprocess
import sys
import time

ENVIRONMENT = ["env", "-i", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C", "LANG=C"]


class Container:
    def __init__(self, leader):
        self.leader = leader

    def run(self, argv, check=False):
        done = subprocess.run(["nsenter", "-t", str(self.leader), "-a", "--"] + ENVIRONMENT + argv,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError("%s: %s%s" % (" ".join(argv), done.stdout, done.stderr))
        return done

    def sh(self, script):
        return self.run(["sh", "-ec", script], check=True).stdout

    def wait_for(self, what, test, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if test():
                return
            time.sleep(0.2)
        raise RuntimeError("waited in vain for " + what)


# How a case's links are made: the commands (kept in the fixture), and the
# link in the stand-ins' terms.

def plain(name, address=None, gateway=None, peer=None):
    """A link that nobody configures for resolved: its address and route
    come from ip, as ifupdown or the user would set them. Its other end is
    `peer` (the name with "p" after it unless given: a name of 15 bytes
    leaves no room)."""
    link, peer = shlex.quote(name), shlex.quote(peer or name + "p")
    commands = ["ip link add %s type veth peer name %s netns peers" % (link, peer),
                "ip -n peers link set %s up" % peer,
                "echo 1 >%s" % shlex.quote("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % name),
                "ip link set %s up" % link]
    if address:
        commands.append("ip addr add %s dev %s" % (address, link))
    if gateway:
        commands.append("ip route add default via %s dev %s" % (gateway, link))
    return {"name": name, "kind": "plain", "commands": commands, "address": bool(address),
            "gateway": gateway}


def networkd(name, address, dns, domains):
    """A link systemd-networkd configures: it hands resolved the servers
    and domains of its .network file (no DNSDefaultRoute=)."""
    unit = "[Match]\nName=%s\n\n[Link]\nRequiredForOnline=no\n\n[Network]\nAddress=%s\n" % (name, address)
    unit += "".join("DNS=%s\n" % server for server in dns)
    unit += "Domains=%s\n" % " ".join(domains) if domains else ""
    commands = ["ip link add %s type veth peer name %sp netns peers" % (name, name),
                "ip -n peers link set %sp up" % name,
                "echo 1 >/proc/sys/net/ipv6/conf/%s/disable_ipv6" % name,
                "printf '%s' >/etc/systemd/network/50-lab-%s.network" % (unit.replace("\n", "\\n"), name),
                "systemctl start systemd-networkd",
                "networkctl reload",
                "ip link set %s up" % name]
    return {"name": name, "kind": "networkd", "commands": commands, "address": True,
            "dns": dns, "domains": domains}


def managed(name, address, gateway, dns):
    """A link NetworkManager manages with a connection of fixed addresses:
    it hands resolved the servers and sets the default-route flag itself."""
    commands = ["ip link add %s type veth peer name %sp netns peers" % (name, name),
                "ip -n peers link set %sp up" % name,
                "echo 1 >/proc/sys/net/ipv6/conf/%s/disable_ipv6" % name,
                "ip link set %s up" % name,
                "nmcli connection add type ethernet ifname %s con-name lab-%s ipv4.method manual"
                " ipv4.addresses %s ipv4.gateway %s ipv4.dns '%s' ipv6.method disabled"
                % (name, name, address, gateway, " ".join(dns)),
                "nmcli -w 20 connection up lab-%s" % name]
    return {"name": name, "kind": "managed", "commands": commands, "address": True,
            "gateway": gateway, "dns": dns}


def resolvectl(*args):
    return ["resolvectl"] + list(args)


def nmcli(*args):
    return ["nmcli"] + list(args)


LONG = ["~%s.corp.test" % label for label in
        ["accounting", "builds", "calendar", "directory", "engineering", "facilities"]]

CASES = [
    {
        "name": "a link nobody configures derives its default route",
        "links": [plain("eth0", "192.0.2.10/24")],
        "steps": [
            resolvectl("--no-pager", "status", "eth0"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("dns", "eth0", "192.0.2.1"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("--no-pager", "status", "eth0"),
            resolvectl("domain", "eth0", "lan"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("domain", "eth0", "lan", "~direct.test"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("--no-pager", "status", "eth0"),
            resolvectl("--no-pager", "domain", "eth0"),
            resolvectl("query", "example.org"),
            resolvectl("domain", "eth0", "~direct.test", "~."),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("domain", "eth0", ""),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("dns", "eth0", ""),
            resolvectl("--no-pager", "default-route", "eth0"),
        ],
    },
    {
        "name": "a flag written stays whatever the link's domains",
        "links": [plain("eth0", "192.0.2.10/24")],
        "steps": [
            resolvectl("dns", "eth0", "192.0.2.1"),
            resolvectl("default-route", "eth0", "yes"),
            resolvectl("domain", "eth0", "~direct.test"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("--no-pager", "status", "eth0"),
            resolvectl("default-route", "eth0", "no"),
            resolvectl("domain", "eth0", ""),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("default-route", "eth0", "maybe"),
            resolvectl("--no-pager", "default-route"),
        ],
    },
    {
        "name": "a link without a routable address has no DNS scope",
        "links": [plain("eth0")],
        "steps": [
            resolvectl("dns", "eth0", "192.0.2.1"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("--no-pager", "status", "eth0"),
        ],
    },
    {
        "name": "revert leaves a link nobody configures with nothing",
        "links": [plain("eth0", "192.0.2.10/24")],
        "steps": [
            resolvectl("dns", "eth0", "192.0.2.1", "192.0.2.2"),
            resolvectl("domain", "eth0", "lan", "~corp.test"),
            resolvectl("default-route", "eth0", "yes"),
            resolvectl("revert", "eth0"),
            resolvectl("--no-pager", "dns", "eth0"),
            resolvectl("--no-pager", "domain", "eth0"),
            resolvectl("--no-pager", "default-route", "eth0"),
            resolvectl("--no-pager", "status", "eth0"),
        ],
    },
    {
        "name": "revert gives a link systemd-networkd configures its settings back",
        "links": [networkd("nd0", "203.0.113.10/24", ["203.0.113.53"], ["lan"])],
        "steps": [
            resolvectl("--no-pager", "status", "nd0"),
            resolvectl("dns", "nd0", "192.0.2.1"),
            resolvectl("domain", "nd0", "~direct.test"),
            resolvectl("--no-pager", "default-route", "nd0"),
            resolvectl("revert", "nd0"),
            resolvectl("--no-pager", "dns", "nd0"),
            resolvectl("--no-pager", "domain", "nd0"),
            resolvectl("--no-pager", "default-route", "nd0"),
        ],
    },
    {
        "name": "readings of one link and of all, long lists wrapped",
        "links": [plain("eth0", "192.0.2.10/24"), plain("eth1", "198.51.100.10/24")],
        "steps": [
            resolvectl("dns", "eth0", "192.0.2.1", "192.0.2.2:5353", "[2001:db8::1]:53", "2001:db8::2",
                       "192.0.2.3#dns.example", "192.0.2.4%eth0", "192.0.2.5:53"),
            resolvectl("domain", "eth0", "lan", *LONG),
            resolvectl("dns", "eth1", "198.51.100.1"),
            resolvectl("dns", "eth0"),
            resolvectl("domain", "eth0"),
            resolvectl("default-route", "eth0"),
            resolvectl("--no-pager", "dns", "eth0"),
            resolvectl("--no-pager", "dns"),
            resolvectl("--no-pager", "domain"),
            resolvectl("--no-pager", "default-route"),
            resolvectl("--no-pager", "status", "eth0"),
            resolvectl("--no-pager", "status"),
        ],
    },
    {
        "name": "what resolvectl refuses",
        "links": [plain("eth0", "192.0.2.10/24")],
        "steps": [
            resolvectl("dns", "eth0", "192.0.2.1"),
            resolvectl("domain", "eth0", "lan"),
            resolvectl("dns", "eth0", "300.1.1.1"),
            resolvectl("dns", "eth0", "192.0.2.2", "nonsense"),
            resolvectl("domain", "eth0", "a..b"),
            resolvectl("domain", "eth0", "~a..b", "corp.test"),
            resolvectl("--no-pager", "dns", "eth0"),
            resolvectl("--no-pager", "domain", "eth0"),
            resolvectl("dns", "nosuch", "192.0.2.1"),
            resolvectl("domain", "nosuch", "corp.test"),
            resolvectl("default-route", "nosuch", "no"),
            resolvectl("revert", "nosuch"),
            resolvectl("--no-pager", "dns", "nosuch"),
            resolvectl("--no-pager", "status", "nosuch"),
            resolvectl("bogus"),
            resolvectl("flush-caches"),
        ],
    },
    {
        "name": "systemd-resolved not running",
        "links": [plain("eth0", "192.0.2.10/24")],
        "setup": ["systemctl disable --now systemd-resolved"],
        "cleanup": ["systemctl enable --now systemd-resolved"],
        "world": {"running": False},
        "steps": [
            resolvectl("--no-pager", "status"),
            resolvectl("--no-pager", "dns"),
            resolvectl("--no-pager", "status", "eth0"),
            resolvectl("dns", "eth0", "192.0.2.1"),
            resolvectl("domain", "eth0", ""),
            resolvectl("default-route", "eth0", "yes"),
            resolvectl("revert", "eth0"),
            resolvectl("flush-caches"),
            resolvectl("--no-pager", "dns", "nosuch"),
        ],
    },
    {
        "name": "global servers and domains",
        "links": [plain("eth0", "192.0.2.10/24")],
        "setup": ["mkdir -p /etc/systemd/resolved.conf.d",
                  "printf '[Resolve]\\nDNS=192.0.2.53 192.0.2.54\\nDomains=lan\\n' "
                  ">/etc/systemd/resolved.conf.d/lab.conf",
                  "systemctl restart systemd-resolved"],
        "cleanup": ["rm -r /etc/systemd/resolved.conf.d", "systemctl restart systemd-resolved"],
        "world": {"global": {"dns": ["192.0.2.53", "192.0.2.54"], "domains": ["lan"]}},
        "steps": [
            resolvectl("--no-pager", "dns"),
            resolvectl("--no-pager", "domain"),
            resolvectl("--no-pager", "default-route"),
            resolvectl("--no-pager", "status"),
        ],
    },
    {
        "name": "nmcli and a device NetworkManager does not manage",
        "links": [plain("eth0", "192.0.2.10/24", gateway="192.0.2.1")],
        "steps": [
            nmcli("device", "reapply", "eth0"),
            nmcli("-g", "IP4.GATEWAY", "device", "show", "eth0"),
            nmcli("-g", "IP4.DNS", "device", "show", "eth0"),
            nmcli("device", "reapply", "nosuch"),
            nmcli("-g", "IP4.DNS", "device", "show", "nosuch"),
        ],
    },
    {
        "name": "nmcli and a device NetworkManager manages",
        "links": [managed("nm0", "198.51.100.10/24", "198.51.100.1",
                          ["198.51.100.53", "198.51.100.54"])],
        "steps": [
            nmcli("-g", "IP4.GATEWAY", "device", "show", "nm0"),
            nmcli("-g", "IP4.DNS", "device", "show", "nm0"),
            nmcli("device", "reapply", "nm0"),
            resolvectl("--no-pager", "status", "nm0"),
            resolvectl("domain", "nm0", "~direct.test"),
            resolvectl("--no-pager", "default-route", "nm0"),
        ],
    },
    {
        "name": "NetworkManager not running",
        "links": [plain("eth0", "192.0.2.10/24")],
        "setup": ["systemctl stop NetworkManager"],
        "cleanup": ["systemctl start NetworkManager"],
        "world": {"nmRunning": False},
        "steps": [
            nmcli("device", "reapply", "eth0"),
            nmcli("-g", "IP4.DNS", "device", "show", "eth0"),
            nmcli("-g", "IP4.GATEWAY", "device", "show", "nosuch"),
        ],
    },
    {
        # Linux takes any byte in an interface name but "/", ":", NUL and
        # white space, under 16 bytes. (The names begin with "eth", which
        # NetworkManager leaves alone.)
        "name": "interface names with parentheses",
        "links": [plain("eth0", "192.0.2.10/24"), plain("eth)x", "198.51.100.10/24", peer="p1"),
                  plain("eth(a)", "203.0.113.10/24", peer="p2"), plain("eth)", peer="p3"),
                  plain("eth(0123)456789", "203.0.113.20/24", peer="p4")],
        "steps": [
            resolvectl("dns", "eth0", "192.0.2.1"),
            resolvectl("dns", "eth)x", "198.51.100.1", "198.51.100.2"),
            resolvectl("domain", "eth)x", "~corp.test", "lan"),
            resolvectl("dns", "eth(a)", "203.0.113.1"),
            resolvectl("default-route", "eth(a)", "no"),
            resolvectl("dns", "eth(0123)456789", "203.0.113.2"),
            resolvectl("domain", "eth(0123)456789", *LONG),
            resolvectl("--no-pager", "dns", "eth)x"),
            resolvectl("--no-pager", "domain", "eth)x"),
            resolvectl("--no-pager", "default-route", "eth(a)"),
            resolvectl("--no-pager", "dns"),
            resolvectl("--no-pager", "domain"),
            resolvectl("--no-pager", "default-route"),
            resolvectl("--no-pager", "status", "eth)x"),
            resolvectl("--no-pager", "status", "eth)"),
            resolvectl("--no-pager", "status"),
            resolvectl("revert", "eth)x"),
            resolvectl("--no-pager", "status", "eth)x", "eth(0123)456789"),
        ],
    },
]


def make_links(container, links):
    for link in links:
        container.sh("\n".join(link["commands"]))
    for link in links:
        name = link["name"]
        if link["kind"] == "plain" and link["address"]:
            container.wait_for(name + " in resolved", lambda: "LLMNR/IPv4" in container.run(
                ["resolvectl", "--no-pager", "status", name]).stdout)
        elif link["kind"] != "plain":
            server = link["dns"][0]
            container.wait_for(name + "'s servers in resolved", lambda: server in container.run(
                ["resolvectl", "--no-pager", "dns", name]).stdout)
        else:
            container.wait_for(name + " in resolved", lambda: container.run(
                ["resolvectl", "--no-pager", "dns", name]).returncode == 0)


def index_of(container, name):
    return json.loads(container.run(["ip", "-j", "link", "show", name], check=True).stdout)[0]["ifindex"]


def nm_path(container, name):
    path = container.run(["nmcli", "-g", "GENERAL.DBUS-PATH", "device", "show", name], check=True)
    return int(path.stdout.strip().rsplit("/", 1)[1])


def world_of(container, case):
    """The case's state in the stand-ins' terms."""
    links, devices = [], {}
    for link in case["links"]:
        name = link["name"]
        entry = {"index": index_of(container, name), "name": name, "address": link["address"]}
        device = {"path": nm_path(container, name), "managed": link["kind"] == "managed",
                  "IP4.GATEWAY": link.get("gateway") or "", "IP4.DNS": []}
        if link["kind"] == "networkd":
            entry.update({"dns": link["dns"], "domains": link["domains"],
                          "configured": {"dns": link["dns"], "domains": link["domains"]}})
        if link["kind"] == "managed":
            entry.update({"dns": link["dns"], "domains": [], "defaultRoute": True})
            device["IP4.DNS"] = link["dns"]
        links.append(entry)
        devices[name] = device
    extra = case.get("world", {})
    resolved = {"links": links}
    if "running" in extra:
        resolved["running"] = extra["running"]
    if "global" in extra:
        resolved["global"] = extra["global"]
    network_manager = {"devices": devices}
    if "nmRunning" in extra:
        network_manager["running"] = extra["nmRunning"]
    return {"resolvectl": resolved, "nmcli": network_manager}


def record_case(container, case):
    container.sh("ip netns add peers")
    try:
        make_links(container, case["links"])
        world = world_of(container, case)
        for command in case.get("setup", []):
            container.sh(command)
        steps = []
        for argv in case["steps"]:
            done = container.run(argv)
            steps.append({"tool": argv[0], "args": argv[1:], "stdout": done.stdout,
                          "stderr": done.stderr, "status": done.returncode})
        return {"name": case["name"],
                "setup": [command for link in case["links"] for command in link["commands"]] +
                case.get("setup", []),
                "world": world, "steps": steps}
    finally:
        for command in case.get("cleanup", []):
            container.sh(command)
        for link in case["links"]:
            if link["kind"] == "managed":
                container.run(["nmcli", "connection", "delete", "lab-" + link["name"]])
            if link["kind"] == "networkd":
                container.run(["rm", "-f", "/etc/systemd/network/50-lab-%s.network" % link["name"]])
                container.run(["systemctl", "stop", "systemd-networkd", "systemd-networkd.socket"])
            container.run(["ip", "link", "del", link["name"]])
        container.run(["ip", "netns", "del", "peers"])


def versions(container):
    def first_line(argv):
        return container.run(argv, check=True).stdout.splitlines()[0]
    return {"systemd": first_line(["resolvectl", "--version"]),
            "NetworkManager": first_line(["nmcli", "--version"])}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--leader", required=True, type=int)
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    container = Container(options.leader)
    cases = [record_case(container, case) for case in CASES]
    document = {"recordedWith": versions(container),
                "about": "Answers of the real resolvectl and nmcli (testlab/resolved/record-real-tools.sh): "
                         "per case, the commands that made its state in a booted Debian 12 container, "
                         "the same state as the stand-in's world, and each step's output and status.",
                "cases": cases}
    with open(options.output, "w") as out:
        json.dump(document, out, indent=1, ensure_ascii=False)
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
