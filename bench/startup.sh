#!/usr/bin/env bash
# Start-up time of velk against git: `velk --version` and a shell-completion
# request, each compared with `git --version`. velk starts on every completion
# and every git hook, so the target is to start faster than git (ratio < 1).
#
# Usage: bench/startup.sh            (velk from $VELK, else build/velk)
# Exit status: 0 when both ratios meet the target, 1 otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
velk="${VELK:-$root/build/velk}"
if [ ! -x "$velk" ]; then
  echo "velk not found at $velk: build it or set VELK" >&2
  exit 2
fi
for tool in hyperfine python3 git; do
  command -v "$tool" >/dev/null || {
    echo "$tool is required" >&2
    exit 2
  }
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# The completion request needs no repository; run it outside any, so git's
# own start-up is the only thing compared.
cd "$out"
hyperfine -N --warmup 20 --export-json "$out/result.json" \
  -n "velk --version" "$velk --version" \
  -n "velk __complete ru" "$velk __complete ru" \
  -n "git --version" "git --version"

python3 - "$out/result.json" <<'EOF'
import json, sys

results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
git = results["git --version"]["mean"]
missed = False
print()
print(f"{'command':<22} {'mean':>9} {'velk/git':>9}  target < 1")
for name in ("velk --version", "velk __complete ru"):
    mean = results[name]["mean"]
    ratio = mean / git
    ok = ratio < 1
    missed |= not ok
    print(f"{name:<22} {mean * 1000:7.2f}ms {ratio:9.2f}  {'met' if ok else 'MISSED'}")
print(f"{'git --version':<22} {git * 1000:7.2f}ms")
sys.exit(1 if missed else 0)
EOF
