#!/usr/bin/env python3
"""A stand-in for pelorin-agent that speaks the interface's JSON-lines protocol.

Usage: fake_agent.py SCRIPT.json [LOG]
       fake_agent.py --fixture NAME   (prints the fixture state NAME)

SCRIPT is a JSON object that says how to behave:
  "hello":       the hello reply's ok object (default: protocol 1.7,
                 agentVersion "0.0-fake", platform "linux", capabilities []);
  "helloError":  answer hello with this error object instead;
  "helloDelayMs": wait before answering hello; "helloSilent": never answer;
  "exitAfterHello": exit with this code right after answering hello;
  "exitTimes":   with "exitAfterHello", exit only in the first n launches
                 (counted in a file beside the script);
  "state":       the agent state (or "stateFile": a fixture path, or
                 "fixture": the name of a built-in fixture state); pushed as
                 the reply to "state" and then as a state event on every cue;
                 a state without an "app" record gets the agent's log folder
                 and file names;
  "commands":    per command name a reply rule: {"ok": {...}} |
                 {"error": {...}} | {"silent": true} | {"sequence": [rules]}
                 (one rule per call in turn, the last repeating), optionally with
                 "delayMs", "exit": code, "crash": true, "garbage": text
                 (written before the reply), "state": new state pushed
                 after the reply, "stateBefore": new state pushed before it;
  "editing":     play the agent's edit sessions (see answer_edit below):
                 {"templates": {kind: draft}, "saved": {id: draft},
                 "normalise": {path: value}, "saveIssues": [issues]
                 (edit.save answers "invalid" with these issues),
                 "extra": {upper-cased id: keys added to that form's
                 edit state, e.g. "notes", "importedFrom"},
                 "validateIssues": [issues] (edit.validate reports these),
                 "importExit": edit.importExit's rule, see answer_import_exit,
                 "editsLater": true (an edit.open is answered without the
                 state that lists its form, as when the agent's state event
                 trails its answer: the next edit command's state lists it)};
                 a rule under "commands"
                 for an edit command may add "delayMs" or, with
                 "errorTimes": n, answer its "error" only the first n times,
                 or with "silentTimes": n leave the first n calls unanswered
                 (and undone);
  "logs":        play the agent's two logs (see answer_logs below):
                 {"lines": n, "records": n, "startTime": s, "perSecond": k,
                 "noSignature": true, "lineTexts": [...]}; a rule under
                 "commands" for a log command takes precedence;
  "stateDelayMs": wait before answering "state";
  "watchdog":    play the agent's watchdog settings: "settings.watchdog"
                 answers ok after {"answerDelayMs": n} and, {"stateDelayMs": n}
                 later, pushes a state whose configuration.watchdog holds
                 the settings with the periods held within 5...300 s;
                 {"refuse": true} answers ok and keeps the settings as they
                 were (a refusal by the service);
  "ignoreEof":   keep running when standard input closes;
  "ignoreTerm":  ignore SIGTERM (the supervisor then kills it).
"catalog.get" answers, unless the script names it, the agent's checks
catalogue in the hello's language (fake_agent_catalog.json beside this file,
as the real agent gives it). Commands the script does not name answer
{"ok": {}}. Cues the tests send as
commands: "fake.state" {"state": {...}} pushes a new state; "fake.exit"
{"code": n}; "fake.crash"; "fake.garbage" {"text": "..."} writes raw text.
With "logs": "fake.logs.add" {"log": "connection"|"watchdog", "count": n}
appends n entries to that log; "fake.logs.edit" {"index": i, "text": "..."}
rewrites the text of the connection log's line i (counted from the first
line written), which changes the log's signature.
LOG, when given, receives every line read from standard input.
"""

import json
import os
import queue
import signal
import sys
import threading
import time


# Fixture states of the Connections tab: the connections list and card, the
# status views and the route probe. Ids are upper-case UUIDs made from a
# number, so tests can name them. Every record has the form the real agent
# gives it (the contract test in agent/programs holds them to it): the keys
# it always writes, and the optional ones where it would write them.


def connection_id(number):
    return "00000000-0000-4000-8000-%012d" % number


def connections_link():
    return {"kind": "ready", "serviceVersion": "0.0-fake"}


def connections_internal_profile(number, name, domains=("corp.example",)):
    return {"id": connection_id(number), "name": name, "host": "vpn%d.example.com" % number,
            "port": 443, "username": "ivan", "realm": "",
            "addresses": ["10.%d.0.0/16" % (number % 250)],
            "domains": list(domains), "dnsServer": "", "trustedCertificates": [],
            "checkOverrides": {}, "tcpProbeAddress": "", "tcpProbePort": 3389}


def connections_exit_profile(number, name, country="NL"):
    return {"id": connection_id(number), "name": name, "countryCode": country,
            "endpointHost": "203.0.113.%d" % (number % 250 + 1), "endpointPort": 51820,
            "serverPublicKey": "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
            "tunnelAddress": "10.66.66.2/32", "dnsServers": ["1.1.1.1", "1.0.0.1"],
            "mtu": 1420, "persistentKeepalive": 25, "checkOverrides": {}}


def connections_row(number, kind, title, status="disconnected", is_on=False, **extra):
    tones = {"connected": "good", "connecting": "progress", "reconnecting": "progress",
             "authFailed": "failure", "certificateUntrusted": "failure",
             "foreignVPNConflict": "failure"}
    texts = {"connected": "Подключено", "connecting": "Подключение",
             "reconnecting": "Переподключение", "authFailed": "Ошибка входа",
             "certificateUntrusted": "Сертификат не принят", "paused": "Пауза",
             "foreignVPNConflict": "Конфликт с чужим VPN"}
    row = {"id": connection_id(number), "kind": kind, "title": title, "isOn": is_on,
           "status": status, "statusText": texts.get(status, "Отключено"),
           "tone": tones.get(status, "idle"), "gatewaySilent": False}
    if kind == "exit":
        row["flag"] = "\U0001F1F3\U0001F1F1"
    row.update(extra)
    return row


def connections_physical():
    return {"serviceID": "eth0", "serviceName": "Проводное подключение", "interface": "eth0",
            "address": "192.0.2.2", "subnet": {"address": "192.0.2.0", "prefixLength": 24},
            "router": "192.0.2.1", "dnsServers": ["192.0.2.1"], "dhcpDNSServers": ["192.0.2.1"]}


def connections_session(number, kind, status="disconnected", enabled=False, **extra):
    """A session as the daemon reports it."""
    session = {"id": connection_id(number), "kind": kind, "enabled": enabled, "status": status,
               "ping": {"hidden": {}}, "attempts": 0, "warnings": [], "domains": []}
    session.update(extra)
    return session


def connections_direct():
    """The direct-to-internet choices as the agent keeps them: its flat list
    moved into the own set "Мои записи", nothing from the catalogue."""
    entries = ["198.51.100.0/24", "192.0.2.10", "203.0.113.7", "example.org", "example.net"]
    return {"comments": {}, "enabledCatalogSets": [],
            "ownSets": [{"id": "6D6F6972-2D7A-4170-8973-6B6900000001", "name": "Мои записи",
                         "enabled": True,
                         "entries": [{"value": value, "comment": ""} for value in entries]}]}


def connections_configuration(profiles, exits):
    checks = {name: True for name in (
        "authFailure", "blackhole", "directRoutes", "dnsRefresh", "exitDNS", "process",
        "profileRoutes", "resolverFiles", "serverRoute", "session", "tunnelInterface",
        "tunnelTraffic")}
    checks["tcpProbe"] = False
    return {"profiles": profiles, "exits": exits,
            "directList": {"addresses": [], "domains": []},
            "direct": connections_direct(),
            "watchdog": {"periodSeconds": 15, "pingPeriodSeconds": 5, "recoveryAction": "soft",
                         "showPing": True, "checks": checks},
            "tearDownOnQuit": False,
            "iCloud": {"enabled": False, "started": False, "profiles": [], "exits": [],
                       "stamps": {}, "conflicts": {}, "transport": "icloud",
                       "serverAgreed": False}}


def connections_base(rows, profiles, exits, sessions, physical=True, edits=(), stale=()):
    snapshot = {"generatedAt": 1767000000.0, "helperVersion": "0.0-fake",
                "sessions": sessions, "staleProfiles": list(stale), "directDomains": [],
                "foreignFullTunnel": [], "missingSecrets": [],
                "configurationDigest": "0000000000000000-0"}
    if physical:
        snapshot["physical"] = connections_physical()
    connected = sum(1 for row in rows if row.get("status") == "connected")
    return {"link": connections_link(),
            "headline": "Подключено: %d" % connected if connected else "Всё выключено",
            "badge": str(connected), "connectedCount": connected, "rows": rows,
            "warnings": [], "configuration": connections_configuration(profiles, exits),
            "notices": [], "problems": {}, "edits": list(edits),
            "app": {"version": "0.0-fake", "platform": "linux", "launchAtLogin": False,
                    "launchAtLoginSupported": True, "logDirectory": "/tmp/pelorin-fake/logs",
                    "connectionLogFile": "connection-{id}.log",
                    "watchdogLogFile": "watchdog.log"},
            "serverScripts": [], "snapshot": snapshot}


def fixture_connections_empty():
    """A first start: no connections and nothing direct to the internet (the
    agent then writes no direct choices)."""
    state = connections_base([], [], [], [])
    del state["configuration"]["direct"]
    return state


def fixture_connections_200():
    rows, profiles, exits = [], [], []
    for number in range(1, 201):
        if number <= 120:
            connected = number % 7 == 0
            extra = {"metrics": "↓ 1.2 МБ ↑ 30 КБ"} if connected else {}
            rows.append(connections_row(number, "internal", "Офис %d" % number,
                                        "connected" if connected else "disconnected",
                                        connected, **extra))
            profiles.append(connections_internal_profile(number, "Офис %d" % number))
        else:
            rows.append(connections_row(number, "exit", "Выход %d" % number))
            exits.append(connections_exit_profile(number, "Выход %d" % number))
    now = time.time()
    sessions = [connections_session(number, "internal", "connected", True,
                                    connectedSince=now - 600, attempts=1,
                                    ping={"reply": {"_0": 12.0}}, interface="ppp%d" % number)
                for number in range(7, 121, 7)]
    return connections_base(rows, profiles, exits, sessions)


def profile_draft(profile, is_new):
    """An internal connection's form as the agent gives it."""
    return {"isNew": is_new, "profile": profile, "password": "",
            "addressesText": ", ".join(profile.get("addresses", [])),
            "domainsText": ", ".join(profile.get("domains", [])),
            "trustedCertificatesText": "", "secretsUnavailable": False, "synced": False}


def exit_draft(profile, is_new):
    """An exit's form as the agent gives it."""
    return {"isNew": is_new, "profile": profile,
            "privateKey": "MCzSI4karikF9mldEnZZE0e3OwhOt6EoP1Cp3SaOkko=", "presharedKey": "",
            "publicKey": "4R0OLdMwglpwSzZjxPDe13NFphGgZois6doK7c25JW0=",
            "dnsText": ", ".join(profile.get("dnsServers", [])), "lacksOwnKey": False,
            "maskHint": "", "scriptNote": "", "secretsUnavailable": False, "synced": False}


def direct_list_draft(addresses="", domains=""):
    return {"addressesText": addresses, "domainsText": domains}


def draft_for(kind, number_or_id, is_new):
    """A new or stored connection's form with the agent's fields."""
    ident = number_or_id if isinstance(number_or_id, str) else connection_id(number_or_id)
    if kind == "exit":
        profile = connections_exit_profile(0, "", "")
        profile["id"] = ident
        return exit_draft(profile, is_new)
    if kind == "directList":
        return direct_list_draft()
    profile = connections_internal_profile(0, "", ())
    profile.update({"id": ident, "host": "", "username": "", "addresses": []})
    return profile_draft(profile, is_new)


def edit_entry(target, kind, draft, dirty):
    return {"target": target, kind: draft, "isDirty": dirty, "issues": [], "attempted": False,
            "saving": False, "justSaved": False, "notes": []}


def fixture_connections_drafts():
    state = fixture_connections_statuses()
    state["edits"] = [
        edit_entry({"kind": "profile", "id": connection_id(901)}, "profile",
                   profile_draft(connections_internal_profile(901, "  "), True), True),
        edit_entry({"kind": "exit", "id": connection_id(902)}, "exit",
                   exit_draft(connections_exit_profile(902, "", "NL"), True), True),
        edit_entry({"kind": "profile", "id": connection_id(1)}, "profile",
                   profile_draft(connections_internal_profile(1, "Офис"), False), True),
        edit_entry({"kind": "directList"}, "directList", direct_list_draft(), True),
    ]
    return state


def fixture_connections_statuses():
    now = time.time()
    rows = [
        connections_row(1, "internal", "Офис", "connected", True, metrics="12 мс"),
        connections_row(2, "internal", "Склад", "reconnecting", True),
        connections_row(3, "internal", "Филиал", "certificateUntrusted", True, tone="failure",
                        note="Шлюз предъявил сертификат, которому нет доверия"),
        connections_row(4, "internal", "Стройка", "paused", True,
                        note="Шлюз держит другое устройство: ноутбук"),
        # Its session's gateway is silent: the agent's row says so.
        connections_row(5, "internal", "Архив", "connected", True, statusText="Шлюз молчит",
                        tone="progress", gatewaySilent=True, note="Шлюз не отвечает 40 с"),
        connections_row(11, "exit", "Нидерланды", "connected", True),
        connections_row(12, "exit", "Запасной", "disconnected", False),
    ]
    profiles = [connections_internal_profile(1, "Офис", ("corp.example", "mail.corp.example")),
                connections_internal_profile(2, "Склад"),
                connections_internal_profile(3, "Филиал"),
                connections_internal_profile(4, "Стройка"),
                connections_internal_profile(5, "Архив", ())]
    exits = [connections_exit_profile(11, "Нидерланды"), connections_exit_profile(12, "Запасной")]
    sessions = [
        {"id": connection_id(1).lower(), "kind": "internal", "status": "connected", "enabled": True,
         "connectedSince": now - 3720, "attempts": 1, "ping": {"reply": {"_0": 12.4}},
         "interface": "ppp0", "tunnelAddress": "10.1.0.5", "gateway": "10.1.0.1",
         "serverAddress": "198.51.100.2", "dnsServer": "10.1.0.53", "warnings": [],
         "domains": [{"name": "corp.example", "addresses": ["10.1.0.10", "10.1.0.11"]},
                     {"name": "mail.corp.example", "addresses": [],
                      "problem": "<b>x</b><img src=x>"},
                     {"name": "wiki.corp.example", "addresses": []}]},
        {"id": connection_id(2), "kind": "internal", "status": "reconnecting", "enabled": True, "attempts": 3,
         "nextAttempt": now + 12, "ping": {"waiting": {}}, "warnings": ["Шлюз отвечает медленно"],
         "domains": []},
        {"id": connection_id(3), "kind": "internal", "status": "certificateUntrusted", "enabled": True,
         "attempts": 1, "ping": {"hidden": {}}, "warnings": [], "domains": [],
         "certificateSHA256": "ab" * 32, "certificateSubject": "CN=vpn3.example.com",
         "certificateIssuer": "CN=Example CA"},
        {"id": connection_id(4), "kind": "internal", "status": "paused", "enabled": True, "attempts": 0,
         "ping": {"hidden": {}}, "warnings": [], "domains": []},
        {"id": connection_id(5), "kind": "internal", "status": "connected", "enabled": True,
         "connectedSince": now - 30, "attempts": 1, "ping": {"noReply": {}},
         "interface": "ppp1", "warnings": [], "domains": [],
         "silenceNote": "Шлюз не отвечает 40 с"},
        {"id": connection_id(11), "kind": "exit", "status": "connected", "enabled": True,
         "connectedSince": now - 90061, "attempts": 1, "ping": {"reply": {"_0": 3.5}},
         "interface": "wg0", "tunnelAddress": "10.8.0.2", "serverAddress": "203.0.113.12",
         "lastHandshake": now - 75, "externalIPv4": "203.0.113.12", "exitDNS": "relay",
         "warnings": [], "domains": []},
    ]
    return connections_base(rows, profiles, exits, sessions, stale=[connection_id(5)])


def fixture_connections_no_physical():
    state = fixture_connections_statuses()
    del state["snapshot"]["physical"]
    state["warnings"] = ["Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть."]
    return state


def fixture_connections_probe_report():
    return {"profileID": connection_id(1), "summary": "Маршруты в порядке",
            "lines": [
                {"label": "Сервер", "address": "198.51.100.2", "interface": "eth0",
                 "gateway": "192.0.2.1", "expected": "мимо туннеля", "verdict": "ok", "note": ""},
                {"label": "10.1.0.0/16", "address": "10.1.0.1", "interface": "ppp0",
                 "verdict": "warning", "note": "Маршрут шире, чем в профиле"},
                {"label": "DNS", "address": "10.1.0.53", "verdict": "problem",
                 "note": "Нет маршрута"},
                {"label": "corp.example", "verdict": "skipped", "note": ""},
            ],
            "physical": connections_physical(), "foreignFullTunnel": []}


CONNECTIONS_FIXTURES = {
    "connectionsEmpty": fixture_connections_empty,
    "connections200": fixture_connections_200,
    "connectionsDrafts": fixture_connections_drafts,
    "connectionsStatuses": fixture_connections_statuses,
    "connectionsNoPhysical": fixture_connections_no_physical,
    "connectionsProbeReport": fixture_connections_probe_report,
    # The checks catalogue as "catalog.get" gives it after a hello in that
    # language.
    "checksCatalog": lambda: catalog_in("ru"),
    "checksCatalogEnglish": lambda: catalog_in("en"),
}


def catalog_in(code):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_agent_catalog.json")
    with open(path, encoding="utf-8") as file:
        return json.load(file)[code]


def fixture(name):
    return CONNECTIONS_FIXTURES[name]()


if len(sys.argv) > 2 and sys.argv[1] == "--fixture":
    print(json.dumps(fixture(sys.argv[2]), ensure_ascii=False))
    sys.exit(0)

script = json.load(open(sys.argv[1], encoding="utf-8"))
log = open(sys.argv[2], "a", encoding="utf-8") if len(sys.argv) > 2 else None
state = script.get("state", {})
if "stateFile" in script:
    state = json.load(open(script["stateFile"], encoding="utf-8"))
if "fixture" in script:
    state = fixture(script["fixture"])
# Where the agent writes its logs, as its state's "app" record names them.
AGENT_LOG_FILES = {"logDirectory": "/var/log/pelorin", "watchdogLogFile": "watchdog.log",
                   "connectionLogFile": "connection-{id}.log"}
if "app" not in state:
    state["app"] = dict(AGENT_LOG_FILES)
output_lock = threading.Lock()
language = "ru"

if script.get("ignoreTerm"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)


def write_raw(text):
    with output_lock:
        sys.stdout.write(text)
        sys.stdout.flush()


def write(message):
    write_raw(json.dumps(message, ensure_ascii=False, separators=(",", ":")) + "\n")


def english_twins():
    """The agent's English texts by their Russian originals, from the table
    the real agent words its texts with (the first twin of each text)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "text",
                        "english_texts.tsv")
    twins = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2 and not line.startswith("#"):
                twins.setdefault(fields[0], fields[1])
    return twins


def worded(value):
    """The state as the agent words it for the interface's language: the
    rows' status texts and notes and the headline, which the agent writes in
    the language the interface greeted it in."""
    if language != "en" or not isinstance(value, dict):
        return value
    global ENGLISH_TWINS
    if ENGLISH_TWINS is None:
        ENGLISH_TWINS = english_twins()
    value = dict(value)
    if value.get("headline") in ENGLISH_TWINS:
        value["headline"] = ENGLISH_TWINS[value["headline"]]
    rows = []
    for row in value.get("rows", []):
        row = dict(row)
        for key in ("statusText", "note"):
            if row.get(key) in ENGLISH_TWINS:
                row[key] = ENGLISH_TWINS[row[key]]
        if isinstance(row.get("metrics"), str):
            row["metrics"] = row["metrics"].replace(" мс", " ms")
        rows.append(row)
    if "rows" in value:
        value["rows"] = rows
    return value


ENGLISH_TWINS = None


def push_state():
    write({"event": "state", "data": worded(state)})


def launch_number():
    counter = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "launches")
    try:
        count = int(open(counter).read()) + 1
    except (OSError, ValueError):
        count = 1
    open(counter, "w").write(str(count))
    return count


def crash():
    sys.stdout.flush()
    os.kill(os.getpid(), signal.SIGKILL)


sequence_counts = {}
sequence_lock = threading.Lock()


def next_in_sequence(cmd, rules):
    """The rule for this call of a command whose replies change call by call
    (the last rule repeats)."""
    with sequence_lock:
        count = sequence_counts.get(cmd, 0)
        sequence_counts[cmd] = count + 1
    return rules[min(count, len(rules) - 1)]


def answer(request):
    global state
    ident = request.get("id")
    cmd = request.get("cmd", "")
    args = request.get("args", {})
    if cmd == "hello":
        global language
        language = "en" if args.get("language") == "en" else "ru"
        if script.get("helloSilent"):
            return
        time.sleep(script.get("helloDelayMs", 0) / 1000)
        if "helloError" in script:
            write({"id": ident, "error": script["helloError"]})
            return
        hello = {"protocol": {"major": 1, "minor": 7}, "agentVersion": "0.0-fake",
                 "platform": "linux", "capabilities": []}
        hello.update(script.get("hello", {}))
        write({"id": ident, "ok": hello})
        if "exitAfterHello" in script and launch <= script.get("exitTimes", 1 << 30):
            os._exit(script["exitAfterHello"])
        return
    if cmd == "state":
        time.sleep(script.get("stateDelayMs", 0) / 1000)
        write({"id": ident, "ok": worded(state)})
        return
    if cmd == "fake.state":
        state = args.get("state", {})
        write({"id": ident, "ok": {}})
        push_state()
        return
    if cmd == "fake.exit":
        os._exit(args.get("code", 0))
    if cmd == "fake.crash":
        crash()
    if cmd == "fake.garbage":
        write_raw(args.get("text", ""))
        write({"id": ident, "ok": {}})
        return
    if cmd == "catalog.get" and cmd not in script.get("commands", {}):
        write({"id": ident, "ok": checks_catalog()})
        return
    if "editing" in script and cmd.startswith("edit."):
        edit_queue.put((ident, cmd, args))
        return
    if "watchdog" in script and cmd == "settings.watchdog" and cmd not in script.get("commands", {}):
        answer_watchdog(ident, args)
        return
    if "logs" in script and (cmd in ("fake.logs.add", "fake.logs.edit") or (
            cmd in LOG_COMMANDS and cmd not in script.get("commands", {}))):
        write({"id": ident, "ok": answer_logs(cmd, args)})
        return
    rule = script.get("commands", {}).get(cmd, {"ok": {}})
    if "sequence" in rule:
        rule = next_in_sequence(cmd, rule["sequence"])
    push_state_before(rule)
    time.sleep(rule.get("delayMs", 0) / 1000)
    if "garbage" in rule:
        write_raw(rule["garbage"])
    if rule.get("crash"):
        crash()
    if "exit" in rule:
        os._exit(rule["exit"])
    if rule.get("silent"):
        return
    if "error" in rule:
        write({"id": ident, "error": rule["error"]})
    else:
        write({"id": ident, "ok": rule.get("ok", {})})
    if "state" in rule:
        state = rule["state"]
        push_state()


def checks_catalog():
    """The agent's checks catalogue in the language the interface greeted
    with."""
    return catalog_in(language)


def push_state_before(rule):
    """A rule's "stateBefore": a new state pushed before the reply, as the
    agent does when its state event overtakes the answer (a settings file
    opened for import shows as the pending import first)."""
    global state
    if "stateBefore" in rule:
        state = rule["stateBefore"]
        push_state()


# Edit sessions: a small model of the agent's forms, enough for the
# interface's form controller. One session per (kind, upper-cased id);
# every change is pushed as the state's "edits" list.
edit_sessions = {}
edit_counters = {}
edit_lock = threading.Lock()


def edit_key(target):
    kind = target.get("kind", "")
    return (kind, "" if kind == "directList" else str(target.get("id", "")).upper())


def edit_state(session):
    kind = session["target"]["kind"]
    edit = {"target": session["target"], kind: session["draft"],
            "isDirty": session["draft"] != session["baseline"], "issues": session["issues"],
            "attempted": session["attempted"], "saving": False,
            "justSaved": session["justSaved"], "notes": []}
    extra = script["editing"].get("extra", {}).get(str(session["target"].get("id", "")).upper())
    if extra:
        edit.update(extra)
    return edit


def push_edits():
    global state
    state = dict(state)
    state["edits"] = [edit_state(s) for s in edit_sessions.values()]
    push_state()


def set_path(record, path, value):
    keys = path.split(".")
    for key in keys[:-1]:
        record = record.setdefault(key, {})
    record[keys[-1]] = value


def open_session(target, draft, is_new):
    draft = json.loads(json.dumps(draft))
    if target["kind"] == "profile":
        draft.setdefault("profile", {})["id"] = target.get("id", "")
    if target["kind"] != "directList":
        draft["isNew"] = is_new
    session = {"target": target, "draft": draft, "baseline": json.loads(json.dumps(draft)),
               "issues": [], "attempted": False, "justSaved": False}
    edit_sessions[edit_key(target)] = session
    return session


def answer_edit(cmd, args):
    """The reply of an edit command, or None for a command this model lacks."""
    editing = script["editing"]
    if cmd == "edit.new":
        kind = args.get("kind", "profile")
        number = edit_counters.get(kind, 0) + 1
        edit_counters[kind] = number
        # Like the agent's fresh ids, no launch makes an id an earlier launch
        # of the same script made (a restarted agent's new form is another
        # form), nor, but for a reused process id, one another script's agent
        # made.
        ident = "00000000-0000-4000-8000-%012d" % (
            number + 1000 * (launch % 1000) + 1000000 * (os.getpid() % 100000))
        template = editing.get("templates", {}).get(kind)
        session = open_session({"kind": kind, "id": ident},
                               template if template is not None else draft_for(kind, ident, True),
                               True)
        return edit_state(session)
    if cmd == "edit.importExit":
        return answer_import_exit(editing.get("importExit", {}), args)
    target = args.get("target", {})
    key = edit_key(target)
    session = edit_sessions.get(key)
    if cmd == "edit.open":
        if session is None:
            saved = editing.get("saved", {}).get(str(target.get("id", "")).upper())
            if saved is None:
                saved = editing.get("templates", {}).get(target.get("kind"))
            if saved is None:
                saved = stored_draft(target)
            session = open_session(target, saved, False)
        return edit_state(session)
    if session is None:
        return {"__error__": {"code": "noForm", "message": "Форма не открыта"}}
    if cmd == "edit.update":
        session["draft"] = args.get(target.get("kind"), {})
        session["justSaved"] = False
        return edit_state(session)
    if cmd == "edit.validate":
        session["attempted"] = True
        if "validateIssues" in editing:
            session["issues"] = editing["validateIssues"]
        return edit_state(session)
    if cmd == "edit.save":
        if editing.get("saveIssues"):
            session["issues"] = editing["saveIssues"]
            session["attempted"] = True
            return {"outcome": "invalid", "edit": edit_state(session)}
        for path, value in editing.get("normalise", {}).items():
            set_path(session["draft"], path, value)
        if "isNew" in session["draft"]:
            session["draft"]["isNew"] = False
        session["baseline"] = json.loads(json.dumps(session["draft"]))
        session["justSaved"] = True
        return {"outcome": "saved", "edit": edit_state(session)}
    if cmd == "edit.revert":
        if session["draft"].get("isNew"):
            del edit_sessions[key]
            return {}
        session["draft"] = json.loads(json.dumps(session["baseline"]))
        return edit_state(session)
    if cmd == "edit.retrySecrets":
        return edit_state(session)
    return None


def stored_draft(target):
    """The form of a connection of the state's configuration, as the agent
    opens it; an empty one for a connection the state does not hold."""
    kind = target.get("kind", "")
    ident = str(target.get("id", "")).upper()
    configuration = state.get("configuration", {})
    if kind == "directList":
        entries = [entry["value"] for own in configuration.get("direct", {}).get("ownSets", [])
                   if own.get("id") == "6D6F6972-2D7A-4170-8973-6B6900000001"
                   for entry in own.get("entries", [])]
        return direct_list_draft("\n".join(e for e in entries if e[:1].isdigit()),
                                 "\n".join(e for e in entries if not e[:1].isdigit()))
    for profile in configuration.get("exits" if kind == "exit" else "profiles", []):
        if str(profile.get("id", "")).upper() == ident:
            return (exit_draft if kind == "exit" else profile_draft)(profile, False)
    return draft_for(kind, ident, False)


def answer_import_exit(rule, args):
    """The add-connection wizard's exit import: {"problem": text} refuses it;
    otherwise a new exit form made from "draft" (the id given in lower case
    when "lowerCase"), with "importedWithoutKey" and "directAdditions"."""
    if "problem" in rule:
        return {"problem": rule["problem"], "importedWithoutKey": False, "directAdditions": []}
    number = edit_counters.get("import", 0) + 1
    edit_counters["import"] = number
    ident = "00000000-0000-4000-8000-%012d" % (number + 500)
    session = open_session({"kind": "exit", "id": ident}, rule.get("draft", {}), True)
    session["issues"] = rule.get("issues", [])
    created = {"kind": "exit", "id": ident.lower() if rule.get("lowerCase") else ident}
    return {"created": created, "importedWithoutKey": rule.get("importedWithoutKey", False),
            "directAdditions": rule.get("directAdditions", [])}


def answer_edit_command(ident, cmd, args):
    rule = script.get("commands", {}).get(cmd, {})
    time.sleep(rule.get("delayMs", 0) / 1000)
    if "silentTimes" in rule:
        with edit_lock:
            count = edit_counters.get("silent:" + cmd, 0) + 1
            edit_counters["silent:" + cmd] = count
        if count <= rule["silentTimes"]:
            return
    if "error" in rule:
        with edit_lock:
            count = edit_counters.get("error:" + cmd, 0) + 1
            edit_counters["error:" + cmd] = count
        if count <= rule.get("errorTimes", 1 << 30):
            write({"id": ident, "error": rule["error"]})
            return
    with edit_lock:
        reply = answer_edit(cmd, args)
        if reply is not None and "__error__" in reply:
            write({"id": ident, "error": reply["__error__"]})
            return
        write({"id": ident, "ok": reply if reply is not None else {}})
        if not (cmd == "edit.open" and script["editing"].get("editsLater")):
            push_edits()


# Like the agent, edit commands are handled one at a time in the order sent.
# The agent's logs: a connection log of numbered lines and a watchdog log
# of records, both growing at their end. A read returns the newest entries
# up to its limit, in chronological order, with a signature that changes
# with every entry added; entries older than "clearedAt" are left out.
LOG_COMMANDS = ("logs.connection", "logs.watchdog", "logs.clear")
logs_lock = threading.Lock()
log_sizes = {}
# Connection log lines rewritten by "fake.logs.edit": index -> text, and how
# many rewrites there were (part of the signature).
log_edits = {}
log_edit_count = [0]


def log_setting(name, default):
    return script.get("logs", {}).get(name, default)


def log_size(log):
    if log not in log_sizes:
        log_sizes[log] = log_setting("lines" if log == "connection" else "records", 0)
    return log_sizes[log]


def log_time(index):
    return log_setting("startTime", 1767000000) + index // log_setting("perSecond", 1)


def log_line(index):
    texts = log_setting("lineTexts", None)
    text = texts[index % len(texts)] if texts else "строка %d" % index
    text = log_edits.get(index, text)
    return {"time": log_time(index), "text": text}


def log_record(index):
    profile = index % 3
    ok = index % 4 != 0
    return {"time": log_time(index), "ok": ok,
            "profileID": "00000000-0000-4000-8000-%012d" % (profile + 1),
            "profileName": "Подключение %d" % (profile + 1), "check": "ping",
            "result": "ответ %d" % index if ok else "нет ответа %d" % index,
            "action": "ничего" if ok else "переподключение"}


def answer_logs(cmd, args):
    with logs_lock:
        if cmd == "fake.logs.add":
            log = args.get("log", "connection")
            log_sizes[log] = log_size(log) + args.get("count", 1)
            return {}
        if cmd == "fake.logs.edit":
            log_edits[args.get("index", 0)] = args.get("text", "")
            log_edit_count[0] += 1
            return {}
        if cmd == "logs.clear":
            return {"cleared": True}
        log = "connection" if cmd == "logs.connection" else "watchdog"
        size = log_size(log)
    make = log_line if log == "connection" else log_record
    cleared = args.get("clearedAt", 0)
    entries = []
    for index in range(size - 1, -1, -1):
        if len(entries) >= args.get("limit", 2000):
            break
        if log_time(index) < cleared:
            break
        entry = make(index)
        if log == "watchdog":
            if args.get("failuresOnly") and entry["ok"]:
                continue
            if args.get("profileID") and entry["profileID"] != args["profileID"]:
                continue
        entries.append(entry)
    entries.reverse()
    reply = {"lines" if log == "connection" else "records": entries}
    if not log_setting("noSignature", False):
        reply["signature"] = "%s:%d" % (log, size)
        if log == "connection" and log_edit_count[0] > 0:
            reply["signature"] += ":%d" % log_edit_count[0]
    return reply


state_lock = threading.Lock()


def answer_watchdog(ident, args):
    """Answers "settings.watchdog" as the agent does: ok at once, the
    (narrowed) settings in a later state event."""
    global state
    rules = script["watchdog"]
    # One command at a time, as the agent applies them in order.
    with state_lock:
        time.sleep(rules.get("answerDelayMs", 0) / 1000)
        write({"id": ident, "ok": {}})
        if rules.get("refuse"):
            return
        settings = dict(args.get("settings", {}))
        for key in ("periodSeconds", "pingPeriodSeconds"):
            if isinstance(settings.get(key), int):
                settings[key] = min(300, max(5, settings[key]))
        time.sleep(rules.get("stateDelayMs", 0) / 1000)
        state = dict(state)
        configuration = dict(state.get("configuration", {}))
        configuration["watchdog"] = settings
        state["configuration"] = configuration
        push_state()


edit_queue = queue.Queue()


def edit_worker():
    while True:
        answer_edit_command(*edit_queue.get())


launch = 0


def main():
    global launch
    launch = launch_number()
    threading.Thread(target=edit_worker, daemon=True).start()
    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if log:
            log.write(line + "\n")
            log.flush()
        try:
            request = json.loads(line)
        except ValueError:
            continue
        if not isinstance(request, dict):
            continue
        threading.Thread(target=answer, args=(request,), daemon=True).start()
    if script.get("ignoreEof"):
        while True:
            time.sleep(3600)
    sys.exit(0)


main()
