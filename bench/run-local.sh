#!/usr/bin/env bash
# Overhead of `velk run-local` in a Next.js repository whose node_modules is
# current: the time from starting velk until the development server starts,
# against starting that server directly. The server is the npm stand-in of
# tests/fakes/tools, which records its call and exits at once, so both
# commands end when the server has started.
# Target: under 10 ms of overhead.
#
# Usage: bench/run-local.sh          (velk from $VELK, else build/velk)
# Exit status: 0 when the target is met, 1 otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
velk="${VELK:-$root/build/velk}"
[ -x "$velk" ] || { echo "velk not found at $velk: build it or set VELK" >&2; exit 2; }
for tool in hyperfine python3 git; do
  command -v "$tool" >/dev/null || { echo "$tool is required" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
repo="$work/site"
mkdir -p "$repo/.halcyra"
git -C "$repo" init -q
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$repo/.halcyra/run-local.json" <<JSON
{"version":1,"projectId":"p-bench","repoId":"r-bench","displayName":"Bench","category":"web","techStack":"nextjs","ports":{"web":$port}}
JSON
echo '{}' >"$repo/package.json"
mkdir -p "$repo/node_modules"
# npm's own mark of a finished install, newer than the manifest.
echo '{}' >"$repo/node_modules/.package-lock.json"
touch "$repo/node_modules"

export PATH="$root/tests/fakes/tools:$PATH"
export VELK_CLI_DISABLE_AUTO_UPDATE=1
export VELK_FAKE_LOG=/dev/null
npm_standin="$root/tests/fakes/tools/npm"
cd "$repo"
hyperfine -N --warmup 10 --export-json "$work/result.json" \
  -n "velk run-local" "$velk run-local" \
  -n "server directly" "$npm_standin run dev -- --port $port"

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
velk, direct = r["velk run-local"]["mean"], r["server directly"]["mean"]
overhead = (velk - direct) * 1000
print(f"\nvelk run-local {velk*1000:.2f} ms, server directly {direct*1000:.2f} ms, "
      f"overhead {overhead:.2f} ms (target < 10 ms)")
sys.exit(0 if overhead < 10 else 1)
PY
