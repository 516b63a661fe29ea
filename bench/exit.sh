#!/usr/bin/env bash
# The background update check never delays the end of a command: `velk ports`
# with the check on, against a release server that accepts the manifest
# request and never answers, compared with the same command with the check
# off. Prints the ratio of the mean wall times; target at most 1.2.
#
#   bench/exit.sh [build-dir]      (default: build)
set -euo pipefail

build="${1:-build}"
velk="$(cd "$build" && pwd)/velk"
[ -x "$velk" ] || { echo "missing $velk: build velk first (cmake --build $build --target velk)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velk-bench-exit.XXXXXX")"
cleanup() {
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT

# A server that accepts every connection, reads nothing and answers nothing.
# It ends when its standard input closes, that is with this script.
exec 3> >(python3 -c '
import socket, sys, threading
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(512)
print(s.getsockname()[1], flush=True)
held = []
def accept():
    while True:
        held.append(s.accept()[0])
        with open(sys.argv[1], "w") as f:
            f.write(str(len(held)))
threading.Thread(target=accept, daemon=True).start()
sys.stdin.read()
' "$work/accepted" >"$work/port")
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
port="$(cat "$work/port")"
[ -n "$port" ] || { echo "the silent server did not start" >&2; exit 1; }
echo "silent release server on 127.0.0.1:$port"

repo="$work/repo"
mkdir -p "$repo/.halcyra"
git -C "$repo" init -q
printf '{"version": 1, "techStack": "nestjs", "ports": {"backendApi": 3000}}\n' >"$repo/.halcyra/run-local.json"
cd "$repo"

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache"
export VELK_CLI_VERSION_URL="http://127.0.0.1:$port/velk-cli-version.json"
state="$XDG_CACHE_HOME/velk/update-check.state"

# First proof that the check is wired: `cli-update check` waits for its own
# manifest request, and meanwhile the background request arrives too.
timeout 5 env VELK_CLI_DISABLE_AUTO_UPDATE=0 "$velk" cli-update check >/dev/null 2>&1 || true
accepted="$(cat "$work/accepted" 2>/dev/null || echo 0)"
[ "$accepted" -ge 2 ] || { echo "only $accepted manifest request(s) arrived: the background check did not run" >&2; exit 1; }
[ -s "$state" ] || { echo "no state file was written" >&2; exit 1; }

# The check runs only when the last one is an hour old, so every run starts
# without a state file.
json="$work/exit.json"
hyperfine -N --warmup 5 --runs 100 --export-json "$json" --prepare "rm -f $state" \
  -n "check on" "env VELK_CLI_DISABLE_AUTO_UPDATE=0 $velk ports" \
  -n "check off" "env VELK_CLI_DISABLE_AUTO_UPDATE=1 $velk ports"
echo "manifest requests left unanswered during the runs: $(( $(cat "$work/accepted") - accepted ))"

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
on, off = r["check on"], r["check off"]
mean, median = on["mean"] / off["mean"], on["median"] / off["median"]
print(f"mean: check on {on['mean']*1000:.2f} ms, check off {off['mean']*1000:.2f} ms: ratio {mean:.2f}")
print(f"median: check on {on['median']*1000:.2f} ms, check off {off['median']*1000:.2f} ms: ratio {median:.2f}")
print("target: ratio of the means at most 1.2")
sys.exit(0 if mean <= 1.2 else 1)
PY
