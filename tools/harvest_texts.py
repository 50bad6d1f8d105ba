#!/usr/bin/env python3
"""Builds the English text table from the design documents.

The documents quote a user-facing text as its Russian pattern together with
its English twin, in one of these shapes:

    "Служба не ответила: %@" ("The service did not respond: %@")
    "Без названия" (English "Untitled")
    "обход до сервера" / "bypass to the server"
    "порт %@ занят: %@" [table] / "port %@ is busy: %@"
    "не удалось снять %@: %@" (D, output) — "could not remove %@: %@"
    "Выход" [Exit]
    "все", "FortiGate" or "выход" (English "all", "FortiGate", "exit node")
    | "маршрут не встал" | "the route did not come up" |   in a table whose
                                                          header names an
                                                          English column

The document that holds the text table lists its keys group by group, with a
few twins beside them; the other twins are whatever the documents quote.
Twins nobody quotes, the settlement of keys quoted with two different twins,
texts with a second meaning (a context) and texts that keep no twin live in
tools/texts/manual_twins.json.

Usage:
    harvest_texts.py [--docs DIR ...] --write    regenerate the table source
    harvest_texts.py [--docs DIR ...] --check    fail when the committed table
                                                 differs from a fresh harvest,
                                                 a listed key has no twin, or
                                                 a conflict is not settled
    harvest_texts.py [--docs DIR ...] --report   print the conflicts, the keys
                                                 without twins, quoted lists
                                                 that could not be paired and
                                                 manual twins now quoted

Exit codes: 0 fine, 1 check failed, 2 usage, 77 documents not found (the
check is skipped).
"""

from __future__ import annotations

import argparse
import dataclasses
import glob
import json
import os
import re
import sys
from typing import Callable, Iterable

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The design documents live in shared/ beside the repository's folder.
SHARED = os.environ.get("PELORIN_SHARED_DOCS", os.path.join(os.path.dirname(REPO), "shared"))
DEFAULT_DOCS = [os.path.join(SHARED, "spec"), os.path.join(SHARED, "design")]
MANUAL = os.path.join(REPO, "tools", "texts", "manual_twins.json")
OUTPUT = os.path.join(REPO, "core", "text", "english_text_entries.inc")
SKIP = 77

CYRILLIC = re.compile("[\u0400-\u04FF]")
SECTION_HEADING = re.compile(r"^# Part (\d+)\.(\d+)")
TABLE_HEADING = re.compile(r"^# Part [0-9.]+: English text table\s*$")
# Subsystems from this number on belong to the desktop interface, whose
# twins give way to the service's when the two differ.
FIRST_INTERFACE_SUBSYSTEM = 16

# Marks that may follow a quoted text: where it comes from.
TAG = r"(?:\[(?:spec|table|spec ru|new)\]|\((?:new|twin new|twin \(new\)|twin)\))"
TAG_WORDS = {"spec", "table", "spec ru", "new"}
# What may stand between a Russian text and the quote of its twin.
GAP = re.compile(
    r"^\s*(?:" + TAG + r"\s*)*"
    r"(?:\(\s*(?:in\s+)?(?:English(?:\s+twin)?:?\s*)?"   # ("  (English "
    r"|/\s*"                                             # /
    r"|[,;]?\s*(?:in\s+)?English(?:\s+twin)?:?\s*"       # , English "
    r"|\[\s*"                                            # ["
    r"|\)\s*\(\s*"                                       # ("ru") ("en")
    r"|(?:\([^\"()]*\)\s*)?[—→]\s*)$")                   # (args) — "
# Looser gaps: a few words before "(English", or before a dash.
LOOSE_GAP = re.compile(
    r"^(?:[^\"()]{0,60}\(\s*(?:in\s+)?English(?:\s+twin)?:?\s*"
    r"|\s*(?:\([^\"()]*\))?[^\"()—]{0,40}[—→]\s*)$")
LIST_SEPARATOR = re.compile(r"^\s*(?:,|;|,?\s*(?:or|and|and/or))\s*$")
CELL_SEPARATOR = re.compile(r"\s*(?:" + TAG + r"\s*)*(?:[/,;]|or|and)?\s*")
BRACKETED = re.compile(r"^\s*\[([^\]\"]*(?:\[[^\]]*\][^\]\"]*)*)\]")
ENGLISH_HEADER = re.compile(r"^(?:english(?: twin| text| entry)?|title \(english\))$")
PLACEHOLDER = re.compile(r"%(?:%|@|\d+\$@|\d+|n)")


@dataclasses.dataclass(frozen=True)
class Source:
    path: str
    line: int
    interface: bool

    def __str__(self) -> str:
        return f"{os.path.basename(self.path)}:{self.line}{' (interface)' if self.interface else ''}"


@dataclasses.dataclass
class Harvest:
    keys: list[str]                                 # the listed keys, in order
    telling: dict[str, str]                         # twins given beside the list
    pairs: dict[str, list[tuple[str, Source]]]      # key -> quoted twins
    ambiguous: list[tuple[str, Source]]             # lists that could not be paired


# ---------------------------------------------------------------------------
# Text forms


def unescape(text: str) -> str:
    """A quoted text as the documents write it: "\\n" stands for a line feed."""
    return text.replace("\\n", "\n")


def as_key(text: str) -> str:
    """The key of a quoted Russian text.

    The documents write keys with "%@" for values and "%%" for a percent sign.
    A text with a percent sign that is neither ("%.1f мс") is a literal whose
    key doubles every "%".
    """
    if "%" in PLACEHOLDER.sub("", text):
        return text.replace("%", "%%")
    return text


def renamed(text: str) -> str:
    """One name for the product on both sides."""
    return text.replace("Vuzevire", "Пелорина").replace("Pelorn", "Pelorin")


def normalised(russian: str, english: str) -> tuple[str, str]:
    russian, english = unescape(russian), unescape(english)
    key = as_key(russian)
    twin = english.replace("%", "%%") if key != russian else english
    return renamed(key), renamed(twin)


# ---------------------------------------------------------------------------
# Reading the documents


def quoted_spans(line: str) -> list[tuple[int, int]]:
    """(opening, closing) quote positions of every "..." on a line.

    Quotes inside `code spans` do not count, so that a code span with an odd
    number of quotes cannot shift the pairing.
    """
    masked = list(line)
    for code in re.finditer(r"`[^`]*`", line):
        for i in range(code.start(), code.end()):
            if masked[i] == '"':
                masked[i] = "'"
    spans, opening = [], None
    for i, c in enumerate(masked):
        if c == '"':
            if opening is None:
                opening = i
            else:
                spans.append((opening, i))
                opening = None
    return spans


def cells(line: str) -> list[str]:
    body = line.strip()
    body = body[1:] if body.startswith("|") else body
    body = body[:-1] if body.endswith("|") else body
    return [cell.strip() for cell in body.split("|")]


def cell_quotes(cell: str) -> list[str]:
    """The quoted texts of a table cell that holds nothing but them."""
    spans = quoted_spans(cell)
    if not spans:
        return []
    between = [cell[:spans[0][0]], cell[spans[-1][1] + 1:]]
    between += [cell[spans[i][1] + 1:spans[i + 1][0]] for i in range(len(spans) - 1)]
    if any(not CELL_SEPARATOR.fullmatch(piece) for piece in between):
        return []
    return [cell[start + 1:end] for start, end in spans]


def twin_gap(gap: str, english: str, after: str) -> bool:
    """Whether the quote after `gap` is the twin of the quote before it.

    `after` is what follows the twin's closing quote.
    """
    if not GAP.match(gap):
        if not LOOSE_GAP.match(gap):
            return False
        if "English" in gap:
            # In "X" with "Y" (English "A" with "B") only a twin that closes
            # the bracket belongs to the text right before the bracket.
            return after.lstrip().startswith(")")
    # A dash or an arrow also leads to names ("chooser" → "start"): a twin of
    # one word is taken only after a bracket, a slash or the word English.
    return not re.search("[—→]", gap) or " " in english.strip()


def harvest_line(line: str, is_source: Callable[[str], bool],
                 add: Callable[[str, str], None], ambiguous: Callable[[str], None]) -> None:
    """The pairs of one line, lists included: "a", "b" or "c" ("A", "B", "C")."""
    spans = quoted_spans(line)
    texts = [line[start + 1:end] for start, end in spans]
    source = [is_source(text) for text in texts]
    russian = [bool(CYRILLIC.search(text)) for text in texts]

    def gap(i: int) -> str:
        return line[spans[i][1] + 1:spans[i + 1][0]]

    paired: set[int] = set()
    for i, (_, end) in enumerate(spans):
        if not source[i] or i in paired:
            continue
        if (i + 1 < len(spans) and not russian[i + 1] and texts[i + 1].strip()
                and twin_gap(gap(i), texts[i + 1], line[spans[i + 1][1] + 1:])):
            # Texts joined by the same words on both sides ("a", the name,
            # then "b" (English "A", the name, then "B")) pair in order.
            joined = 0
            while (i - joined - 1 >= 0 and i + joined + 2 < len(spans) and source[i - joined - 1]
                   and not russian[i + joined + 2] and gap(i - joined - 1) == gap(i + joined + 1)
                   and not LIST_SEPARATOR.match(gap(i - joined - 1))):
                joined += 1
            first = i
            while first > 0 and LIST_SEPARATOR.match(gap(first - 1)):
                first -= 1
            last = i + 1
            while last + 1 < len(spans) and not russian[last + 1] and LIST_SEPARATOR.match(gap(last)):
                last += 1
            originals, twins = list(range(first, i + 1)), list(range(i + 1, last + 1))
            if joined:
                originals, twins = list(range(i - joined, i + 1)), list(range(i + 1, i + joined + 2))
            elif len(twins) == 1:
                originals = [i]
            elif len(originals) != len(twins):
                ambiguous(texts[i])
                continue
            for original, twin in zip(originals, twins):
                if source[original]:
                    add(texts[original], texts[twin])
                    paired.add(original)
            continue
        bracket = BRACKETED.match(line[end + 1:])
        if bracket:
            english = bracket.group(1).strip()
            if english and english not in TAG_WORDS and not CYRILLIC.search(english):
                add(texts[i], english)


def interface_document(lines: list[str]) -> bool:
    """Whether a document's introduction names only interface subsystems."""
    subsystems, in_list = [], False
    for line in lines:
        if line.startswith("# Part"):
            break
        if line.startswith("## "):
            in_list = line.strip() == "## Subsystems"
            continue
        number = re.match(r"(\d+)\. ", line) if in_list else None
        if number and int(number.group(1)) != 0:
            subsystems.append(int(number.group(1)))
    return bool(subsystems) and min(subsystems) >= FIRST_INTERFACE_SUBSYSTEM


def read_lines(path: str) -> list[str]:
    with open(path, encoding="utf-8") as handle:
        return handle.read().split("\n")


def listed_keys(documents: dict[str, list[str]]) -> tuple[list[str], dict[str, str]]:
    """The keys of the text table's groups and the twins given beside them."""
    keys, telling = [], {}
    for lines in documents.values():
        inside = False
        for line in lines:
            if line.startswith("# Part"):
                inside = bool(TABLE_HEADING.match(line))
            if not inside:
                continue
            item = re.fullmatch(r'- "(.*)"', line)
            if item:
                keys.append(renamed(unescape(item.group(1))))
                continue
            if line.startswith("|"):
                row = [cell_quotes(cell) for cell in cells(line)]
                if len(row) == 2 and len(row[0]) == 1 and len(row[1]) == 1:
                    key, twin = normalised(row[0][0], row[1][0])
                    telling[key] = twin
    return keys, telling


def harvest_documents(paths: Iterable[str]) -> Harvest:
    documents = {path: read_lines(path) for path in paths}
    keys, telling = listed_keys(documents)
    # Keys without a Russian letter ("%@, %@", "HH:mm") are twinned too.
    plain_keys = {key for key in keys if not CYRILLIC.search(key)}

    def is_source(text: str) -> bool:
        return bool(CYRILLIC.search(text)) or normalised(text, "")[0] in plain_keys

    pairs: dict[str, list[tuple[str, Source]]] = {}
    ambiguous: list[tuple[str, Source]] = []
    for path, lines in documents.items():
        interface = interface_document(lines)
        english_column = None
        for number, line in enumerate(lines, start=1):
            heading = SECTION_HEADING.match(line)
            if heading:
                major, minor = int(heading.group(1)), int(heading.group(2))
                # Section 0.N holds what subsystem N offers to the others.
                interface = (minor if major == 0 else major) >= FIRST_INTERFACE_SUBSYSTEM
            source = Source(path, number, interface)

            def add(text: str, english: str, source: Source = source) -> None:
                if english[:1] in ",;:" and text[:1] != english[:1]:
                    return  # the tail of a twin, not a twin
                key, twin = normalised(text, english)
                pairs.setdefault(key, []).append((twin, source))

            if not line.startswith("|"):
                english_column = None
            elif english_column is None:
                found = [i for i, cell in enumerate(cells(line)) if ENGLISH_HEADER.match(cell.lower())]
                if found and found[0] > 0:
                    english_column = found[0]
                    continue
            elif english_column < len(cells(line)):
                row = cells(line)
                texts, twins = cell_quotes(row[english_column - 1]), cell_quotes(row[english_column])
                if (texts and len(texts) == len(twins) and any(map(is_source, texts))
                        and not any(CYRILLIC.search(twin) for twin in twins)):
                    for text, english in zip(texts, twins):
                        if is_source(text) and english.strip():
                            add(text, english)
                    continue

            harvest_line(line, is_source, add,
                         lambda text, source=source: ambiguous.append((text, source)))

    return Harvest(keys, telling, pairs, ambiguous)


def document_paths(directories: list[str]) -> list[str]:
    paths = []
    for directory in directories:
        paths.extend(sorted(glob.glob(os.path.join(directory, "*.md"))))
    return paths


# ---------------------------------------------------------------------------
# The manual data


@dataclasses.dataclass
class Manual:
    twins: dict[str, str]                 # key -> twin written by hand
    choices: dict[str, str]               # key -> the twin chosen among quoted ones
    contexts: dict[tuple[str, str], str]  # (context, key) -> twin of a second meaning
    russian_only: set[str]                # keys that keep no twin
    not_twins: dict[str, set[str]]        # key -> quoted texts that are not its twin


def load_manual(path: str) -> Manual:
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    twins: dict[str, str] = {}
    for key, english in data.get("twins", []):
        if key in twins:
            raise SystemExit(f"{path}: twin written twice for {key!r}")
        twins[key] = english
    choices = {entry[0]: entry[1] for entry in data.get("choices", [])}
    contexts = {(context, key): english for context, key, english in data.get("contexts", [])}
    not_twins: dict[str, set[str]] = {}
    for key, english in data.get("notTwins", []):
        not_twins.setdefault(key, set()).add(english)
    return Manual(twins, choices, contexts, set(data.get("russianOnly", [])), not_twins)


# ---------------------------------------------------------------------------
# Building the table


@dataclasses.dataclass
class Conflict:
    key: str
    candidates: list[tuple[str, Source]]
    chosen: str
    settled: bool


@dataclasses.dataclass
class Table:
    entries: dict[tuple[str, str], str]   # (context, key) -> English
    conflicts: list[Conflict]
    missing: list[str]                    # listed keys without a twin
    unneeded: list[str]                   # manual twins the documents now give


def distinct(candidates: list[tuple[str, Source]]) -> list[str]:
    seen: list[str] = []
    for english, _ in candidates:
        if english not in seen:
            seen.append(english)
    return seen


def build_table(harvest: Harvest, manual: Manual) -> Table:
    """Merges quoted twins, the twins beside the key list and manual data.

    Among different quoted twins of one key, the twin beside the key list
    wins, then a manual choice, then the service's twin (the interface's
    wording gives way), then the first one quoted. A conflict is settled when
    one of the first three decided it.
    """
    entries: dict[tuple[str, str], str] = {}
    conflicts: list[Conflict] = []
    for key, quoted in harvest.pairs.items():
        if key in manual.russian_only:
            continue
        rejected = manual.not_twins.get(key, set())
        quoted = [(english, source) for english, source in quoted if english not in rejected]
        if not quoted:
            continue
        service = distinct([c for c in quoted if not c[1].interface])
        if key in harvest.telling:
            chosen = harvest.telling[key]
        elif key in manual.choices:
            chosen = manual.choices[key]
        else:
            chosen = (service or distinct(quoted))[0]
        if len(distinct(quoted)) > 1:
            settled = key in harvest.telling or key in manual.choices or len(service) == 1
            conflicts.append(Conflict(key, quoted, chosen, settled))
        entries[("", key)] = chosen
    for key, english in harvest.telling.items():
        entries[("", key)] = english

    unneeded = []
    for key, english in manual.twins.items():
        if ("", key) in entries:
            unneeded.append(key)
        else:
            entries[("", key)] = english
    for (context, key), english in manual.contexts.items():
        entries[(context, key)] = english

    missing = [key for key in harvest.keys if ("", key) not in entries and key not in manual.russian_only]
    return Table(entries, conflicts, missing, unneeded)


# ---------------------------------------------------------------------------
# What every twin keeps of its key

TOKEN = re.compile(r"%%|%@|%\d+\$@|%\d+|%n|%")
EDGE_SPACE = re.compile(r"^\s*|\s*$")
PROGRAM_NAME = re.compile(r"(?<![\w.-])[a-z0-9]+(?:[-._/][a-z0-9]+)+(?![\w-])")


def tokens(text: str) -> tuple[int, list[int], int, list[str]]:
    """Plain values, numbered values, "%%" and other placeholders of a text."""
    plain, numbered, percents, other = 0, [], 0, []
    for token in TOKEN.findall(text):
        if token == "%@":
            plain += 1
        elif token.endswith("$@"):
            numbered.append(int(token[1:-2]))
        elif token == "%%":
            percents += 1
        else:
            other.append(token)
    return plain, numbered, percents, sorted(other)


def twin_problems(key: str, english: str) -> list[str]:
    """Differences between a key and its twin that would break the text.

    The twin takes the key's values (plainly, or every one numbered once),
    keeps its "%%" and its other placeholders ("%1", "%n"), its line feeds,
    the blanks at its ends and the program and file names it mentions.
    """
    problems = []
    key_plain, _, key_percents, key_other = tokens(key)
    plain, numbered, percents, other = tokens(english)
    if numbered:
        if plain or sorted(numbered) != list(range(1, key_plain + 1)):
            problems.append("numbered values do not take each value once")
    elif plain != key_plain:
        problems.append(f"{plain} values where the key has {key_plain}")
    if percents != key_percents:
        problems.append("a different number of %%")
    if other != key_other:
        problems.append("different other placeholders")
    if key.count("\n") != english.count("\n"):
        problems.append("a different number of line feeds")
    if EDGE_SPACE.findall(key) != EDGE_SPACE.findall(english):
        problems.append("different blanks at the ends")
    if CYRILLIC.search(english):
        problems.append("Russian letters in the twin")
    for name in PROGRAM_NAME.findall(key):
        if name not in english:
            problems.append(f"the name {name} is missing")
    return problems


# ---------------------------------------------------------------------------
# The generated source


def cpp_literal(text: str) -> str:
    out = ['"']
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x20:
            out.append(f"\\{ord(c):03o}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def render(table: Table) -> str:
    lines = [
        "// Generated by tools/harvest_texts.py --write; do not edit by hand.",
        "// {context, Russian key, English twin}; the empty context is the text's",
        "// plain meaning.",
    ]
    for (context, key), english in sorted(table.entries.items()):
        lines.append(f"{{{cpp_literal(context)}, {cpp_literal(key)}, {cpp_literal(english)}}},")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------


def quote(text: str) -> str:
    return json.dumps(text, ensure_ascii=False)


def report(harvest: Harvest, table: Table) -> None:
    for conflict in table.conflicts:
        print(("settled " if conflict.settled else "UNSETTLED ") + quote(conflict.key)
              + " -> " + quote(conflict.chosen))
        for english, source in conflict.candidates:
            print(f"    {quote(english)}  [{source}]")
    for text, source in harvest.ambiguous:
        print(f"UNPAIRED list ending in {quote(text)} [{source}]")
    for key in table.missing:
        print("MISSING " + quote(key))
    for key in table.unneeded:
        print("UNNEEDED manual twin " + quote(key))
    for (context, key), english in sorted(table.entries.items()):
        for problem in twin_problems(key, english):
            print(f"BAD twin of {quote(key)}: {problem}")
    unsettled = sum(not c.settled for c in table.conflicts)
    print(f"{len(table.entries)} entries, {len(table.conflicts)} conflicts ({unsettled} unsettled), "
          f"{len(table.missing)} listed keys without a twin, {len(table.unneeded)} unneeded manual twins")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", action="append", help="a folder of documents (repeatable)")
    parser.add_argument("--manual", default=MANUAL)
    parser.add_argument("--output", default=OUTPUT)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--report", action="store_true")
    options = parser.parse_args()

    directories = options.docs or DEFAULT_DOCS
    paths = document_paths([d for d in directories if os.path.isdir(d)])
    if not paths:
        print("no documents in " + ", ".join(directories) + ": nothing to harvest")
        return SKIP
    harvest = harvest_documents(paths)
    if not harvest.keys:
        print("the documents hold no text table key list", file=sys.stderr)
        return 1
    table = build_table(harvest, load_manual(options.manual))

    if options.report:
        report(harvest, table)
        return 0

    text = render(table)
    failures = []
    if options.write:
        with open(options.output, "w", encoding="utf-8") as handle:
            handle.write(text)
        print(f"wrote {len(table.entries)} entries to {os.path.relpath(options.output, REPO)}")
    else:
        try:
            with open(options.output, encoding="utf-8") as handle:
                committed = handle.read()
        except FileNotFoundError:
            committed = ""
        if committed != text:
            failures.append(f"{os.path.relpath(options.output, REPO)} differs from a fresh harvest: "
                            "run tools/harvest_texts.py --write")
    failures += ["no twin for the listed key " + quote(key) for key in table.missing]
    failures += [f"the twin of {quote(key)} ({quote(context)}): {problem}"
                 for (context, key), english in sorted(table.entries.items())
                 for problem in twin_problems(key, english)]
    failures += ["unsettled conflict for " + quote(c.key) + ": " + ", ".join(map(quote, distinct(c.candidates)))
                 for c in table.conflicts if not c.settled]
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
