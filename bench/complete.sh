#!/usr/bin/env bash
# Cost of a TAB press that knows the repository. Side by side with
# `velk --version` in a scratch workspace (an app repository and a GitOps
# checkout with 60 environments):
#   velk __complete run-local ""        the run targets of the app repository
#   velk __complete secrets edit ""     the GitOps repository's custom.yaml files
# Target: each at most 1.5 times `velk --version`; no outside program runs.
# Then the device completion of android-emulator with a hung adb stand-in:
# target: the slowest of its runs within 1.1 s (the one-second deadline, the
# kill and the start-up).
#
# Usage: bench/complete.sh [build-dir]   (default: build)
# Exit status: 0 when every target is met, 1 otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
velk="${VELK:-$build/velk}"
[ -x "$velk" ] || { echo "velk not found at $velk: build it or set VELK" >&2; exit 2; }
for tool in hyperfine python3 git; do
  command -v "$tool" >/dev/null || { echo "$tool is required" >&2; exit 2; }
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
ws="$out/ws"
mkdir -p "$ws/app/.halcyra" "$ws/gitops-configuration" "$ws/local-configuration/.halcyra"
git init -q "$ws/app"
git init -q "$ws/gitops-configuration"
printf '%s\n' '{"version":1,"category":"apps","techStack":"flutter","mobile":{"targets":[]}}' \
  >"$ws/app/.halcyra/run-local.json"
printf '%s\n' '{"project":{"id":"p1"},"organization":{"id":"org-1"},"halcyra":{"backendUrl":"http://127.0.0.1:9"}}' \
  >"$ws/local-configuration/.halcyra/workspace.json"
for i in $(seq 1 60); do
  d="$ws/gitops-configuration/configurations/env-$i"
  mkdir -p "$d"
  echo "a: 1" >"$d/custom.yaml"
  echo "a: 1" >"$d/generated.yaml"
done
printf 'avd|Pixel_8_API_34\n' >"$out/android.fixture"

export VELK_CLI_DISABLE_AUTO_UPDATE=1
cd "$ws/app"
hyperfine -N --warmup 20 --export-json "$out/result.json" \
  -n "velk --version" "$velk --version" \
  -n "velk __complete run-local" "$velk __complete run-local ''" \
  -n "velk __complete secrets edit" "$velk __complete secrets edit ''"

env PATH="$root/tests/fakes:$PATH" ANDROID_HOME= ANDROID_SDK_ROOT= \
  VELK_FAKE_ANDROID_FIXTURE="$out/android.fixture" VELK_FAKE_ADB_HANG=devices \
  hyperfine -N --runs 5 --export-json "$out/hung.json" \
  -n "velk __complete run-local android-emulator, adb hung" "$velk __complete run-local android-emulator ''"

python3 - "$out/result.json" "$out/hung.json" <<'PY'
import json, sys

results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
version = results["velk --version"]["mean"]
missed = False
print()
print(f"{'command':<32} {'mean':>9} {'/--version':>10}  target <= 1.5")
print(f"{'velk --version':<32} {version * 1000:7.2f}ms")
for name in ("velk __complete run-local", "velk __complete secrets edit"):
    mean = results[name]["mean"]
    ratio = mean / version
    ok = ratio <= 1.5
    missed |= not ok
    print(f"{name:<32} {mean * 1000:7.2f}ms {ratio:10.2f}  {'met' if ok else 'MISSED'}")
hung = json.load(open(sys.argv[2]))["results"][0]
slowest = max(hung["times"])
ok = slowest <= 1.1
missed |= not ok
print(f"device completion, adb hung: mean {hung['mean'] * 1000:.0f} ms, slowest {slowest * 1000:.0f} ms"
      f"  target <= 1100 ms  {'met' if ok else 'MISSED'}")
sys.exit(1 if missed else 0)
PY
