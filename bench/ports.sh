#!/usr/bin/env bash
# One port probe of velk against lsof, on a port that a process is listening
# on (the expensive case: the holder has to be found among all processes).
#
#   bench/ports.sh [build-dir]      (default: build)
#
# "One velk probe" is velk_ports_probe from the build's tests folder: a
# program of its own that runs exactly velk's lookup (portListeningPIDs) once
# and prints the PIDs, as `lsof -t` does. Both sides therefore pay for
# starting a process. The probe's in-process cost per lookup, busy and free
# port, is printed too.
set -euo pipefail

build="${1:-build}"
probe="$build/tests/velk_ports_probe"
listener="$build/tests/velk_listen_probe"
for p in "$probe" "$listener"; do
  [ -x "$p" ] || { echo "missing $p: build the tests first (cmake --build $build)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

# The listener ends when its standard input closes, that is with this script.
exec 3> >("$listener" >"${TMPDIR:-/tmp}/velk-bench-port.$$")
trap 'exec 3>&-; rm -f "${TMPDIR:-/tmp}/velk-bench-port.$$"' EXIT
for _ in $(seq 100); do
  [ -s "${TMPDIR:-/tmp}/velk-bench-port.$$" ] && break
  sleep 0.05
done
read -r port holder <"${TMPDIR:-/tmp}/velk-bench-port.$$"
echo "port $port held by PID $holder"

got="$("$probe" lookup "$port")"
[ "$got" = "$holder" ] || { echo "velk probe reported '$got', expected $holder" >&2; exit 1; }

echo "in-process lookup, busy port: $("$probe" time "$port" 200) us"
free_port=1
echo "in-process lookup, free port: $("$probe" time "$free_port" 2000) us"

if ! command -v lsof >/dev/null; then
  echo "lsof is not installed (Debian package: lsof): only velk measured"
  hyperfine -N --warmup 5 --runs 50 "$probe lookup $port"
  exit 0
fi
lsof_got="$(lsof -nP -iTCP:"$port" -sTCP:LISTEN -t)"
[ "$lsof_got" = "$holder" ] || { echo "lsof reported '$lsof_got', expected $holder" >&2; exit 1; }

json="${TMPDIR:-/tmp}/velk-bench-ports.$$.json"
hyperfine -N --warmup 5 --runs 50 --export-json "$json" \
  -n velk "$probe lookup $port" \
  -n lsof "lsof -nP -iTCP:$port -sTCP:LISTEN -t"
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v, l = r["velk"], r["lsof"]
cpu = lambda x: x["user"] + x["system"]
print(f"wall: velk {v['mean']*1000:.2f} ms, lsof {l['mean']*1000:.2f} ms: velk is {l['mean']/v['mean']:.1f}x faster")
print(f"cpu:  velk {cpu(v)*1000:.2f} ms, lsof {cpu(l)*1000:.2f} ms: velk is {cpu(l)/cpu(v):.1f}x faster")
print("target: at least 10x (wall clock on a quiet machine)")
PY
rm -f "$json"
