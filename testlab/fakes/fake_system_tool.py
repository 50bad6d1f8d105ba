#!/usr/bin/python3 -S
"""Stand-in for resolvectl and nmcli where systemd-resolved and NetworkManager
do not run. Installed under the tool's name (resolvectl or nmcli) in a private
directory; beside it:

  state.json          the tool's world (links / devices), changed by commands
  rules.json          scripted answers tried first: [{"args": [prefix...],
                      "status": n, "stdout": "...", "stderr": "...",
                      "sleep": seconds, "times": n (-1 for ever)}]
  invocations.jsonl   one line per run: {"args": [...], "stdin": "..."}

It answers as systemd 252's resolvectl and NetworkManager 1.42's nmcli do
(testlab/testdata/real_resolvectl_nmcli.json holds their recorded answers,
which the stand-in's test replays): a link's default-route flag, while
nobody has set it, is derived as systemd-resolved derives it (servers on a
link with a routable address and no routing-only domain but "~." give yes);
`revert` gives a link back what its network configuration gives it (nothing
and a derived flag for a link nobody configures); readings print "Link N
(name): values" lines wrapped at 80 columns and `status` as a table per
link; a value resolvectl refuses, a link that does not exist and a
systemd-resolved or NetworkManager that does not run fail with the real
programs' words and exit statuses.

`--stand-in-reading ARGS...` answers ARGS from the world without recording
the run or following the scripted answers (for a test's own look).
"""
import _json
import _socket
import fcntl
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.basename(sys.argv[0])

# JSON through the interpreter's C codec alone, and no site (-S): the json
# package brings in re and enum, which took more than the interpreter's own
# start, and the programs this stands for start in a few milliseconds.


class _Reading:
    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int
    parse_constant = float
    memo = {}


_scan = _json.make_scanner(_Reading())


def _unknown(value):
    raise TypeError("%s cannot be written as JSON" % type(value).__name__)


def _writer(sort_keys):
    return _json.make_encoder({}, _unknown, _json.encode_basestring_ascii, None, ": ", ", ",
                              sort_keys, False, True)


_plain, _sorted = _writer(False), _writer(True)


def parse_json(text):
    text = text.strip(" \t\r\n")
    try:
        value, end = _scan(text, 0)
    except StopIteration as error:
        raise ValueError("no JSON value at %d" % error.value) from None
    if end != len(text):
        raise ValueError("more than one JSON value, the second at %d" % end)
    return value


def json_text(value, sort_keys=False):
    return "".join((_sorted if sort_keys else _plain)(value, 0))


def load(name, default):
    try:
        with open(os.path.join(HERE, name)) as f:
            return parse_json(f.read())
    except FileNotFoundError:
        return default


def save(name, value):
    path = os.path.join(HERE, name)
    with open(path + ".tmp", "w") as f:
        f.write(json_text(value, sort_keys=True) + "\n")
    os.replace(path + ".tmp", path)


def record(args):
    stdin = ""
    if not sys.stdin.isatty():
        try:
            stdin = sys.stdin.read()
        except (OSError, ValueError):
            stdin = ""
    with open(os.path.join(HERE, "invocations.jsonl"), "a") as f:
        f.write(json_text({"args": args, "stdin": stdin}) + "\n")


def scripted(args):
    rules = load("rules.json", [])
    for rule in rules:
        prefix = rule.get("args", [])
        if args[: len(prefix)] != prefix or rule.get("times", -1) == 0:
            continue
        if rule.get("times", -1) > 0:
            rule["times"] -= 1
            save("rules.json", rules)
        if rule.get("sleep"):
            time.sleep(rule["sleep"])
        sys.stdout.write(rule.get("stdout", ""))
        sys.stderr.write(rule.get("stderr", ""))
        return rule.get("status", 0)
    return None


def fail(message, status=1):
    sys.stderr.write(message + "\n")
    return status


# resolvectl ---------------------------------------------------------------

COLUMNS = 80  # what resolvectl takes without a terminal
NOT_RUNNING = "Unit dbus-org.freedesktop.resolve1.service not found."
SET_WHAT = {"dns": "DNS configuration", "domain": "domain configuration",
            "default-route": "default route configuration"}


class Refused(Exception):
    def __init__(self, message, status=1):
        Exception.__init__(self, message)
        self.status = status


def has_dns_scope(link):
    # A unicast DNS scope needs servers and a routable address.
    return bool(link.get("dns")) and link.get("address", True)


def route_only(domains):
    only = False
    for domain in domains:
        if domain in (".", "~."):
            return False  # the link takes any name
        if domain.startswith("~"):
            only = True
    return only


def default_route(link):
    """The flag as resolved reports it: the one set, else the derived one."""
    flag = link.get("defaultRoute")
    if flag is not None:
        return flag
    return has_dns_scope(link) and not route_only(link.get("domains", []))


def listed(head, values):
    """One "Link N (name): values" reading, wrapped as resolvectl wraps it."""
    indent = len("Global: ")
    line, position = head + ":", len(head) + 2
    lines = []
    for value in values:
        if position <= indent or position + 1 + len(value) < COLUMNS:
            line += " " + value
            position += 1 + len(value)
        else:
            lines.append(line)
            line = " " * indent + value
            position = indent + len(value)
    lines.append(line)
    return lines


def table(head, rows):
    """A status section: labels right-aligned, each list wrapped within the
    value column that the terminal's width leaves."""
    width = max(len(label) for label, _ in rows)
    column = COLUMNS - width - 1
    lines = [head] if head else []
    for label, values in rows:
        wrapped, position = [], 0
        for value in values:
            if position == 0:
                wrapped.append(value)
                position = len(value)
            elif position + 1 + len(value) <= column:
                wrapped[-1] += " " + value
                position += 1 + len(value)
            else:
                wrapped.append(value)
                position = len(value)
        lines.append(label.rjust(width) + " " + (wrapped[0] if wrapped else ""))
        lines += [" " * (width + 1) + more for more in wrapped[1:]]
    return [line.rstrip() for line in lines]


def global_table(state):
    glob = state.get("global", {})
    rows = [("Protocols:", ["+LLMNR", "+mDNS", "-DNSOverTLS", "DNSSEC=no/unsupported"]),
            ("resolv.conf mode:", ["stub"])]
    # resolvectl 252 writes these two labels of the global section without
    # their colon.
    if glob.get("dns"):
        rows.append(("DNS Servers", glob["dns"]))
    if glob.get("domains"):
        rows.append(("DNS Domain", glob["domains"]))
    return table("Global", rows)


def link_table(link):
    dns, domains = link.get("dns", []), link.get("domains", [])
    scopes = ["DNS"] if has_dns_scope(link) else []
    if link.get("address", True) and link.get("multicast", True):
        scopes.append("LLMNR/IPv4")
    protocols = ["+DefaultRoute" if default_route(link) else "-DefaultRoute",
                 "+LLMNR", "-mDNS", "-DNSOverTLS", "DNSSEC=no/unsupported"]
    rows = [("Current Scopes:", scopes or ["none"]), ("Protocols:", protocols)]
    if link.get("currentServer"):
        rows.append(("Current DNS Server:", [link["currentServer"]]))
    if dns:
        rows.append(("DNS Servers:", dns))
    if domains:
        rows.append(("DNS Domain:", domains))
    return table("Link %d (%s)" % (link["index"], link["name"]), rows)


def by_index(state):
    return sorted(state.get("links", []), key=lambda link: link["index"])


def find_link(state, name):
    for link in state.get("links", []):
        if link["name"] == name or str(link["index"]) == name:
            return link
    return None


def resolved_link(state, name):
    link = find_link(state, name)
    if link is None:
        raise Refused('Failed to resolve interface "%s": No such device' % name)
    return link


def reading(state, verb, link):
    """What `dns`, `domain` or `default-route` print for one link."""
    head = "Link %d (%s)" % (link["index"], link["name"])
    if verb == "dns":
        return listed(head, link.get("dns", []))
    if verb == "domain":
        return listed(head, link.get("domains", []))
    return listed(head, ["yes" if default_route(link) else "no"])


def readings(state, verb):
    glob = state.get("global", {})
    if verb == "default-route":
        lines = global_table(state)
    else:
        lines = listed("Global", glob.get("dns" if verb == "dns" else "domains", []))
    for link in by_index(state):
        lines += reading(state, verb, link)
    return lines


def server_text(text, link):
    """A server as resolved shows it back; Refused when it is no address."""
    server, hash_mark, name = text.partition("#")
    port = ""
    if server.startswith("["):
        address, bracket, rest = server[1:].partition("]")
        if not bracket or (rest and not rest.startswith(":")):
            raise ValueError
        port = rest[1:]
        family = _socket.AF_INET6
    elif server.count(":") == 1:
        address, _, port = server.partition(":")
        family = _socket.AF_INET
    else:
        address = server
        family = _socket.AF_INET6 if ":" in server else _socket.AF_INET
    address, percent, interface = address.partition("%")
    _socket.inet_pton(family, address)
    if port and (not port.isdigit() or not 0 < int(port) < 65536):
        raise ValueError
    shown = address
    if port and port != "53":
        shown = ("[%s]:%s" if family == _socket.AF_INET6 else "%s:%s") % (address, port)
    if percent and interface not in (link["name"], str(link["index"])):
        shown += "%" + interface
    return shown + (hash_mark + name if hash_mark else "")


def domain_valid(domain):
    name = domain[1:] if domain.startswith("~") else domain
    if name == ".":
        return True
    if name.endswith("."):
        name = name[:-1]
    labels = name.split(".")
    return 0 < len(name) <= 253 and all(0 < len(label) <= 63 for label in labels)


def set_values(state, verb, link, values):
    if values == [""]:
        values = []
    if verb == "dns":
        shown = []
        for value in values:
            try:
                shown.append(server_text(value, link))
            except (ValueError, OSError):
                raise Refused("Failed to parse DNS server address: %s\n"
                              "Failed to set DNS configuration: Invalid argument" % value)
        link["dns"] = shown
    elif verb == "domain":
        for value in values:
            if not domain_valid(value):
                raise Refused("Domain not valid: %s\nFailed to set domain configuration: Invalid argument"
                              % (value[1:] if value.startswith("~") else value))
        link["domains"] = [value[:-1] if value.endswith(".") and value not in (".", "~.") else value
                           for value in values]
    elif verb == "default-route":
        if len(values) != 1:
            raise Refused("Too many arguments." if values else "Too few arguments.")
        word = values[0].lower()
        if word in ("1", "yes", "y", "true", "t", "on"):
            link["defaultRoute"] = True
        elif word in ("0", "no", "n", "false", "f", "off"):
            link["defaultRoute"] = False
        else:
            raise Refused("Failed to parse boolean argument: %s" % values[0])
    else:  # revert: what the network configuration gives the link, nothing else
        configured = link.get("configured", {})
        link["dns"] = list(configured.get("dns", []))
        link["domains"] = list(configured.get("domains", []))
        link.pop("defaultRoute", None)
        if configured.get("defaultRoute") is not None:
            link["defaultRoute"] = configured["defaultRoute"]


def change(verb, name, values):
    with open(os.path.join(HERE, "state.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load("state.json", {})
        link = resolved_link(state, name)
        # The values are read before resolved is asked.
        scratch = dict(link)
        set_values(state, verb, scratch, values)
        failed = "Failed to revert interface configuration" if verb == "revert" \
            else "Failed to set " + SET_WHAT[verb]
        if not state.get("running", True):
            raise Refused(failed + ": " + NOT_RUNNING)
        pending = link.get("notKnown", 0)
        if pending:
            # resolved has not learnt the link yet.
            link["notKnown"] = pending - 1
            save("state.json", state)
            raise Refused("%s: Link %d not known" % (failed, link["index"]))
        link.clear()
        link.update(scratch)
        save("state.json", state)


def query(state, name):
    """Only which links the name would be asked of: the stand-in has no
    DNS server behind them."""
    links = [link for link in by_index(state) if has_dns_scope(link)]
    best, chosen = -1, []
    for link in links:
        for domain in link.get("domains", []):
            suffix = domain.lstrip("~")
            if suffix == "." or name == suffix or name.endswith("." + suffix):
                length = 0 if suffix == "." else len(suffix)
                if length > best:
                    best, chosen = length, [link]
                elif length == best and link not in chosen:
                    chosen.append(link)
    if not chosen:
        chosen = [link for link in links if default_route(link)]
    if not chosen and not state.get("global", {}).get("dns"):
        raise Refused("%s: resolve call failed: No appropriate name servers or networks for name found"
                      % name)
    sys.stderr.write("fake resolvectl: %s would be asked of %s; the stand-in answers no query\n"
                     % (name, ", ".join(link["name"] for link in chosen) or "the global servers"))
    return 2


def options(args):
    rest = []
    for arg in args:
        if arg == "--no-pager":
            continue
        if arg.startswith("--"):
            raise Refused("resolvectl: unrecognized option '%s'" % arg)
        if arg.startswith("-") and arg != "-":
            raise Refused("resolvectl: invalid option -- '%s'" % arg[1])
        rest.append(arg)
    return rest


def show(lines):
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


def resolvectl(args):
    args = options(args)
    verb, rest = (args[0], args[1:]) if args else ("status", [])
    state = load("state.json", {})
    running = state.get("running", True)
    if verb == "status":
        links = []
        for name in rest:
            link = find_link(state, name)
            if link is None:
                sys.stderr.write('Failed to resolve interface "%s", ignoring: No such device\n' % name)
            else:
                links.append(link)
        if not running:
            raise Refused("Failed to get %s: %s" % (
                "link data for %d" % links[0]["index"] if links else "global data", NOT_RUNNING))
        if rest:
            sections = [link_table(link) for link in links]
        else:
            sections = [global_table(state)] + [link_table(link) for link in by_index(state)]
        return show("\n\n".join("\n".join(section) for section in sections).split("\n") if sections else [])
    if verb in ("dns", "domain", "default-route") and len(rest) <= 1:
        if not rest:
            if not running:
                raise Refused("Failed to get global data: " + NOT_RUNNING)
            return show(readings(state, verb))
        link = resolved_link(state, rest[0])
        if not running:
            raise Refused("Failed to get link data for %d: %s" % (link["index"], NOT_RUNNING))
        return show(reading(state, verb, link))
    if verb in ("dns", "domain", "default-route", "revert"):
        if not rest:
            raise Refused("Too few arguments.")
        if verb == "revert" and len(rest) > 1:
            raise Refused("Too many arguments.")
        change(verb, rest[0], rest[1:])
        return 0
    if verb == "flush-caches":
        if not running:
            raise Refused("Failed to flush caches: " + NOT_RUNNING)
        return 0
    if verb == "query":
        if not rest:
            raise Refused("Too few arguments.")
        for name in rest:
            status = query(state, name)
        return status
    raise Refused("Unknown command verb %s." % verb)


# nmcli --------------------------------------------------------------------

def nm_device(state, name):
    devices = state.get("devices", {})
    if name not in devices:
        raise Refused("Error: Device '%s' not found." % name, 10)
    return devices[name]


def nm_path(state, name):
    device = state["devices"][name]
    if "path" in device:
        return device["path"]
    return 2 + list(state["devices"]).index(name)


def nmcli(args):
    state = load("state.json", {})
    if not state.get("running", True):
        raise Refused("Error: NetworkManager is not running.", 8)
    if len(args) == 5 and args[0] == "-g" and args[2:4] == ["device", "show"]:
        value = nm_device(state, args[4]).get(args[1], "")
        if isinstance(value, list):
            value = " | ".join(value)
        sys.stdout.write(value + "\n")
        return 0
    if len(args) == 3 and args[:2] == ["device", "reapply"]:
        if not nm_device(state, args[2]).get("managed", True):
            raise Refused("Error: Reapplying connection to device '%s' "
                          "(/org/freedesktop/NetworkManager/Devices/%d) failed: Device is not activated"
                          % (args[2], nm_path(state, args[2])), 6)
        sys.stdout.write("Connection successfully reapplied to device '%s'.\n" % args[2])
        return 0
    raise Refused("Error: argument '%s' not understood." % " ".join(args), 2)


def answer(args):
    try:
        if TOOL == "resolvectl":
            return resolvectl(args)
        if TOOL == "nmcli":
            return nmcli(args)
    except Refused as refused:
        return fail(str(refused), refused.status)
    return fail("fake_system_tool: installed under an unknown name %s" % TOOL, 2)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--stand-in-reading"]:
        return answer(args[1:])
    record(args)
    scripted_status = scripted(args)
    if scripted_status is not None:
        return scripted_status
    return answer(args)


if __name__ == "__main__":
    sys.exit(main())
