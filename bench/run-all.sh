#!/usr/bin/env bash
# Runs every benchmark of bench/ against one Release build and prints one
# table: each figure, its peer or limit, the ratio, the target and whether it
# is met. Also compares velk's start-up with Debian's `gh` (another
# command-line tool whose every TAB press starts a process): `--version`
# against `--version`, and a completion request against `gh __complete`.
#
#   bench/run-all.sh [build-dir]      (default: build; needs velk and the
#                                      test probes: cmake --build build)
#
# Each benchmark's own output goes to a log whose path is printed; the table
# is printed last. Exit status 0 when every figure was measured, whether or
# not its target is met; 1 when a benchmark could not produce its figure.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)" || exit 2
velk="$build/velk"
[ -x "$velk" ] || { echo "missing $velk: build it first (cmake --build $build)" >&2; exit 2; }
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "$tool is required (scripts/install-deps)" >&2; exit 2; }
done

logs="$(mktemp -d "${TMPDIR:-/tmp}/velk-bench-all.XXXXXX")"
echo "logs in $logs"
run() {
  local name="$1"
  shift
  echo "== $name"
  local start=$(date +%s)
  (cd "$root" && "$@") >"$logs/$name.log" 2>&1
  echo "$?" >"$logs/$name.status"
  echo "   $(($(date +%s) - start)) s, exit $(cat "$logs/$name.status")"
}

export VELK="$velk"
run startup bench/startup.sh
run run-local bench/run-local.sh
run devices bench/devices.sh "$build"
run exit bench/exit.sh "$build"
run ports bench/ports.sh "$build"
run precommit bench/precommit.sh "$build"
run complete bench/complete.sh "$build"

echo "== gh"
if command -v gh >/dev/null; then
  (
    cd "$logs"
    export VELK_CLI_DISABLE_AUTO_UPDATE=1 GH_NO_UPDATE_NOTIFIER=1 GH_CONFIG_DIR="$logs/gh-config"
    hyperfine -N --warmup 20 --export-json "$logs/gh.json" \
      -n "velk --version" "$velk --version" \
      -n "gh --version" "gh --version" \
      -n "velk __complete ru" "$velk __complete ru" \
      -n "gh __complete re" "gh __complete re"
  ) >"$logs/gh.log" 2>&1
  echo "$?" >"$logs/gh.status"
else
  echo "gh is not installed (Debian package gh)" >"$logs/gh.log"
  echo 1 >"$logs/gh.status"
fi

python3 - "$logs" <<'PY'
import json, os, re, sys

logs = sys.argv[1]


def log(name):
    try:
        return open(os.path.join(logs, name + ".log"), encoding="utf-8", errors="replace").read()
    except OSError:
        return ""


def num(pattern, text):
    m = re.search(pattern, text)
    return [float(g) for g in m.groups()] if m else None


rows = []  # figure, peer or limit, ratio, target text, met (None: not measured)


def row(figure, peer, ratio, target, ok):
    rows.append((figure, peer, ratio, target, ok))


def missing(figure, peer, target, bench):
    rows.append((figure, peer, None, target, None))
    print(f"no figure for {figure!r}: see {os.path.join(logs, bench + '.log')}", file=sys.stderr)


t = log("startup")
git = num(r"git --version\s+([\d.]+)ms", t)
for name in ("velk --version", "velk __complete ru"):
    v = num(re.escape(name) + r"\s+([\d.]+)ms\s+([\d.]+)", t)
    if v and git:
        row(f"{name} ({v[0]:.2f} ms)", f"git --version ({git[0]:.2f} ms)", v[1], "< 1", v[1] < 1)
    else:
        missing(name, "git --version", "< 1", "startup")

t = log("gh")
try:
    r = {x["command"]: x["mean"] for x in json.load(open(os.path.join(logs, "gh.json")))["results"]}
    for ours, theirs in (("velk --version", "gh --version"), ("velk __complete ru", "gh __complete re")):
        ratio = r[ours] / r[theirs]
        row(f"{ours} ({r[ours]*1000:.2f} ms)", f"{theirs} ({r[theirs]*1000:.2f} ms)", ratio, "< 1", ratio < 1)
except (OSError, KeyError, ValueError, ZeroDivisionError):
    missing("velk --version / completion", "gh", "< 1", "gh")

t = log("run-local")
v = num(r"velk run-local ([\d.]+) ms, server directly ([\d.]+) ms, overhead (-?[\d.]+) ms", t)
if v:
    row(f"run-local overhead ({v[2]:.2f} ms)", "limit 10 ms", v[2] / 10, "< 1", v[2] < 10)
else:
    missing("run-local overhead", "limit 10 ms", "< 1", "run-local")

t = log("devices")
v = num(r"velk (\d+) ms against the serial 8 x 100 ms: ratio ([\d.]+)", t)
if v:
    row(f"devices list, 4 phones ({v[0]:.0f} ms)", "serial adb calls (800 ms)", v[1], "<= 0.35", v[1] <= 0.35)
else:
    missing("devices list", "serial adb calls", "<= 0.35", "devices")

t = log("exit")
v = num(r"mean: check on ([\d.]+) ms, check off ([\d.]+) ms: ratio ([\d.]+)", t)
if v:
    row(f"ports, update check on ({v[0]:.2f} ms)", f"check off ({v[1]:.2f} ms)", v[2], "<= 1.2", v[2] <= 1.2)
else:
    missing("ports with update check", "check off", "<= 1.2", "exit")

t = log("ports")
v = num(r"wall: velk ([\d.]+) ms, lsof ([\d.]+) ms", t)
if v:
    ratio = v[1] / v[0]
    row(f"port lookup, busy port ({v[0]:.2f} ms)", f"lsof ({v[1]:.2f} ms)", ratio, "lsof/velk >= 10", ratio >= 10)
else:
    missing("port lookup", "lsof", "lsof/velk >= 10", "ports")

t = log("precommit")
v = num(r"velk / raw git: ([\d.]+) .*pre-commit / velk: ([\d.]+)", t)
m = re.search(r"^\s*([\d.]+) ms\s+([\d.]+) ms\s+([\d.]+) ms\s*$", t, re.M)
if v and m:
    velk_ms, git_ms, pc_ms = (float(x) for x in m.groups())
    row(f"pre-commit check, 5,000 staged ({velk_ms:.0f} ms)", f"its three git calls ({git_ms:.0f} ms)", v[0], "<= 1.1",
        v[0] <= 1.1)
    row(f"pre-commit check ({velk_ms:.0f} ms)", f"pre-commit framework ({pc_ms:.0f} ms)", v[1], "framework/velk >= 10",
        v[1] >= 10)
else:
    missing("pre-commit check", "git / pre-commit framework", "<= 1.1; >= 10", "precommit")

t = log("complete")
for name in ("velk __complete run-local", "velk __complete secrets edit"):
    v = num(re.escape(name) + r"\s+([\d.]+)ms\s+([\d.]+)", t)
    ver = num(r"(?m)^velk --version\s+([\d.]+)ms\s*$", t)
    if v and ver:
        row(f"{name} ({v[0]:.2f} ms)", f"velk --version ({ver[0]:.2f} ms)", v[1], "<= 1.5", v[1] <= 1.5)
    else:
        missing(name, "velk --version", "<= 1.5", "complete")
v = num(r"adb hung: mean (\d+) ms, slowest (\d+) ms", t)
if v:
    row(f"device completion, adb hung ({v[1]:.0f} ms)", "limit 1100 ms", v[1] / 1100, "<= 1", v[1] <= 1100)
else:
    missing("device completion, adb hung", "limit 1100 ms", "<= 1", "complete")

headers = ("figure", "peer or limit", "ratio", "target", "met")
table = [headers] + [
    (f, p, "-" if r is None else f"{r:.2f}", tg, "not measured" if ok is None else ("yes" if ok else "NO"))
    for f, p, r, tg, ok in rows
]
widths = [max(len(r[i]) for r in table) for i in range(len(headers))]
print()
for i, r in enumerate(table):
    print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
sys.exit(1 if any(ok is None for *_, ok in rows) else 0)
PY
