#!/usr/bin/env python3
"""Checks the generated manual page against the program's own --help.

    manpage_test.py VELK VELK.1

Walks the command tree as a user sees it (the "Available Commands" of each
help, starting at `velk --help`) and requires, for every command, a section of
the page with the same description, the same usage lines and the same flags
with the same texts; and no section for a command the help does not list.
When groff is installed the page must also format without warnings.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FLAG_LINE = re.compile(r"^\s+(.*?\S)\s{3,}(\S.*)$")


def run_help(velk, path, cwd, env):
    p = subprocess.run([velk, *path, "--help"], cwd=cwd, env=env, capture_output=True, text=True, timeout=30)
    if p.returncode != 0:
        raise AssertionError(f"velk {' '.join(path)} --help exited {p.returncode}: {p.stderr}")
    return p.stdout


def sections(text):
    """Help text as (description lines, usage lines, flag pairs, sub-command names)."""
    lines = text.split("\n")
    usage_at = lines.index("Usage:") if "Usage:" in lines else len(lines)
    desc = lines[:usage_at]
    while desc and desc[-1] == "":
        desc.pop()
    usage, flags, subs = [], [], []
    block = None
    for line in lines[usage_at:]:
        if line in ("Usage:", "Flags:", "Available Commands:"):
            block = line
        elif line == "" or line.startswith("Use \""):
            block = None
        elif block == "Usage:":
            usage.append(line.strip())
        elif block == "Flags:":
            m = FLAG_LINE.match(line)
            if not m:
                raise AssertionError(f"unreadable flag line {line!r}")
            flags.append((m.group(1), m.group(2)))
        elif block == "Available Commands:":
            subs.append(line.split()[0])
    return desc, usage, flags, subs


def unescape(s):
    for a, b in (("\\fB", ""), ("\\fR", ""), ("\\fI", ""), ("\\&", ""), ("\\-", "-"), ("\\e", "\\")):
        s = s.replace(a, b)
    return s


def page_parts(body):
    """A section of the page as (description lines, usage lines, flag pairs)."""
    desc, usage, flags = [], [], []
    i = 0
    while i < len(body) and body[i] != ".PP":
        if body[i] not in (".nf", ".fi"):
            desc.append(unescape(body[i]))
        i += 1
    if i + 1 < len(body) and body[i + 1] == ".nf":
        i += 2
        while i < len(body) and body[i] != ".fi":
            usage.append(unescape(body[i]))
            i += 1
    while i < len(body):
        if body[i] == ".TP" and i + 2 < len(body):
            flags.append((unescape(body[i + 1]), unescape(body[i + 2])))
            i += 3
        else:
            i += 1
    return desc, usage, flags


def read_page(path):
    commands, root_desc, root_flags = {}, [], []
    current, body, in_description = None, [], False
    lines = open(path, encoding="utf-8").read().split("\n")
    for line in lines + [".SH END"]:
        if line.startswith(".SS ") or line.startswith(".SH "):
            if current:
                commands[current] = page_parts(body)
            current, body = None, []
            if line.startswith(".SS "):
                current = unescape(line[4:].strip().strip('"'))
            in_description = line == ".SH DESCRIPTION"
            continue
        if current:
            body.append(line)
        elif in_description:
            root_desc.append(line)
    # DESCRIPTION: the root's description, then its flags as .TP entries.
    d = page_parts(root_desc)
    first_pp = root_desc.index(".PP") if ".PP" in root_desc else len(root_desc)
    root_desc_lines = [unescape(x) for x in root_desc[:first_pp] if x not in (".nf", ".fi")]
    return commands, root_desc_lines, d[2]


def main():
    velk, page = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = []
    commands, root_desc, root_flags = read_page(page)
    with tempfile.TemporaryDirectory() as tmp:
        # Outside any repository and with no update check: the plain help.
        env = dict(os.environ, HOME=tmp, VELK_CLI_DISABLE_AUTO_UPDATE="1")
        seen = set()
        queue = [[]]
        while queue:
            path = queue.pop(0)
            desc, usage, flags, subs = sections(run_help(velk, path, tmp, env))
            queue.extend(path + [s] for s in subs)
            name = " ".join(["velk", *path])
            if not path:
                if root_desc != desc:
                    failures.append(f"velk: description {root_desc!r} on the page, {desc!r} in --help")
                if root_flags != flags:
                    failures.append(f"velk: flags {root_flags!r} on the page, {flags!r} in --help")
                continue
            seen.add(name)
            if name not in commands:
                failures.append(f"{name}: listed by --help, missing from the page")
                continue
            p_desc, p_usage, p_flags = commands[name]
            for what, got, want in (("description", p_desc, desc), ("usage", p_usage, usage), ("flags", p_flags, flags)):
                if got != want:
                    failures.append(f"{name}: {what} {got!r} on the page, {want!r} in --help")
        for extra in sorted(set(commands) - seen):
            failures.append(f"{extra}: on the page, not listed by --help")
        if len(seen) < 2:
            failures.append(f"the help walk found only {sorted(seen)}")

    if shutil.which("groff"):
        p = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page], capture_output=True, text=True)
        if p.returncode != 0 or p.stderr.strip():
            failures.append(f"groff warns about the page: {p.stderr.strip()}")

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print(f"{len(seen)} commands checked against --help; {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
