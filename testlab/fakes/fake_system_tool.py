#!/usr/bin/python3 -S
"""Stand-in for resolvectl and nmcli where systemd-resolved and NetworkManager
do not run. Installed under the tool's name (resolvectl or nmcli) in a private
directory; beside it:

  state.json          the tool's world (links / devices), changed by commands
  rules.json          scripted answers tried first: [{"args": [prefix...],
                      "status": n, "stdout": "...", "stderr": "...",
                      "sleep": seconds, "times": n (-1 for ever)}]
  invocations.jsonl   one line per run: {"args": [...], "stdin": "..."}

Outputs follow the real programs' forms (recorded from systemd 252 and
NetworkManager 1.42): "Link N (name): values" lines, continuation lines for
long values, `status` as one "Link N (name)" section per link with
right-aligned "Label: values" rows, "Link N not known" for a link resolved
has not learned yet.
"""
import _json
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

def link_lines(state, values_of):
    lines = []
    wrap = state.get("wrap", 0)
    for link in sorted(state.get("links", []), key=lambda l: l["index"]):
        values = values_of(link)
        if values is None:
            continue
        head = "Link %d (%s):" % (link["index"], link["name"])
        line = head
        for value in values:
            if wrap and len(line) + 1 + len(value) > wrap and line != head:
                lines.append(line)
                line = "       " + value
            else:
                line += " " + value
        lines.append(line)
    return lines


def show(state, subcommand):
    glob = state.get("global", {})
    if subcommand == "dns":
        lines = ["Global: " + " ".join(glob.get("dns", []))] + link_lines(state, lambda l: l.get("dns", []))
    elif subcommand == "domain":
        lines = ["Global: " + " ".join(glob.get("domains", []))] + link_lines(state, lambda l: l.get("domains", []))
    elif subcommand == "default-route":
        def flag(link):
            value = link.get("defaultRoute")
            return None if value is None else ["yes" if value else "no"]
        lines = link_lines(state, flag)
    else:
        return fail("Unknown command verb %s." % subcommand)
    sys.stdout.write("\n".join(line.rstrip() for line in lines) + "\n")
    return 0


def status_section(head, rows, wrap):
    # One table per section as resolvectl prints it: labels right-aligned,
    # a list value wrapped onto lines of its own under the first value.
    width = max(len(label) for label, _ in rows)
    lines = [head]
    for label, values in rows:
        prefix = " " * (width - len(label)) + label + ":"
        line = prefix
        for value in values:
            if wrap and len(line) + 1 + len(value) > wrap and line != prefix:
                lines.append(line)
                line = " " * len(prefix) + " " + value
            else:
                line += " " + value
        lines.append(line)
    return lines


def status(state):
    wrap = state.get("wrap", 0)
    glob = state.get("global", {})
    rows = [("Protocols", ["-LLMNR", "-mDNS", "-DNSOverTLS", "DNSSEC=no/unsupported"]),
            ("resolv.conf mode", ["stub"])]
    if glob.get("dns"):
        rows += [("Current DNS Server", glob["dns"][:1]), ("DNS Servers", glob["dns"])]
    if glob.get("domains"):
        rows.append(("DNS Domain", glob["domains"]))
    sections = [status_section("Global", rows, wrap)]
    for link in sorted(state.get("links", []), key=lambda l: l["index"]):
        dns, domains = link.get("dns", []), link.get("domains", [])
        flag = link.get("defaultRoute")
        # An older resolved reports no flag: the word is left out.
        protocols = [] if flag is None else ["+DefaultRoute" if flag else "-DefaultRoute"]
        protocols += ["+LLMNR", "-mDNS", "-DNSOverTLS", "DNSSEC=no/unsupported"]
        rows = [("Current Scopes", ["DNS" if dns else "none"]), ("Protocols", protocols)]
        if dns:
            rows += [("Current DNS Server", dns[:1]), ("DNS Servers", dns)]
        if domains:
            rows.append(("DNS Domain", domains))
        sections.append(status_section("Link %d (%s)" % (link["index"], link["name"]), rows, wrap))
    sys.stdout.write("\n\n".join("\n".join(line.rstrip() for line in section)
                                 for section in sections) + "\n")
    return 0


def find_link(state, name):
    for link in state.get("links", []):
        if link["name"] == name or str(link["index"]) == name:
            return link
    return None


def resolvectl(args):
    if args[:1] == ["--no-pager"] and args[1:] == ["status"]:
        return status(load("state.json", {}))
    if args[:1] == ["--no-pager"] and len(args) == 2:
        return show(load("state.json", {}), args[1])
    if args == ["flush-caches"]:
        return 0
    if len(args) < 2:
        return fail("Too few arguments.")
    verb, name, values = args[0], args[1], args[2:]
    with open(os.path.join(HERE, "state.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load("state.json", {})
        link = find_link(state, name)
        if link is None:
            return fail('Failed to resolve interface "%s": No such device' % name)
        pending = link.get("notKnown", 0)
        if pending:
            link["notKnown"] = pending - 1
            save("state.json", state)
            what = {"dns": "DNS configuration", "domain": "domain configuration",
                    "default-route": "default route configuration"}.get(verb, "interface configuration")
            return fail("Failed to set %s: Link %d not known" % (what, link["index"]))
        if values == [""]:
            values = []
        if verb == "dns":
            link["dns"] = values
        elif verb == "domain":
            link["domains"] = values
        elif verb == "default-route":
            if values not in (["yes"], ["no"]):
                return fail("Failed to parse boolean argument: %s" % " ".join(values))
            link["defaultRoute"] = values == ["yes"]
        elif verb == "revert":
            configured = link.get("configured", {})
            link["dns"] = list(configured.get("dns", []))
            link["domains"] = list(configured.get("domains", []))
            link["defaultRoute"] = configured.get("defaultRoute", True)
        else:
            return fail("Unknown command verb %s." % verb)
        save("state.json", state)
    return 0


# nmcli --------------------------------------------------------------------

def nmcli(args):
    state = load("state.json", {})
    devices = state.get("devices", {})
    if len(args) == 5 and args[0] == "-g" and args[2:4] == ["device", "show"]:
        device = devices.get(args[4])
        if device is None:
            return fail("Error: Device '%s' not found." % args[4], 10)
        value = device.get(args[1], "")
        if isinstance(value, list):
            value = " | ".join(value)
        sys.stdout.write(value + "\n")
        return 0
    if len(args) == 3 and args[:2] == ["device", "reapply"]:
        if args[2] not in devices:
            return fail("Error: Device '%s' not found." % args[2], 10)
        sys.stdout.write("Connection successfully reapplied to device '%s'.\n" % args[2])
        return 0
    return fail("Error: argument '%s' not understood." % " ".join(args), 2)


def main():
    args = sys.argv[1:]
    record(args)
    answer = scripted(args)
    if answer is not None:
        return answer
    if TOOL == "resolvectl":
        return resolvectl(args)
    if TOOL == "nmcli":
        return nmcli(args)
    return fail("fake_system_tool: installed under an unknown name %s" % TOOL, 2)


if __name__ == "__main__":
    sys.exit(main())
