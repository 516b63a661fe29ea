#!/usr/bin/env bash
# `velk devices list` with four phones attached whose every adb answer takes
# 100 ms (the stand-in adb of tests/fakes), compared with the 800 ms that
# asking each phone for its model and SDK level one after the other costs.
#
#   bench/devices.sh [build-dir]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
velk="$build/velk"
[ -x "$velk" ] || { echo "missing $velk: build it first (scripts/build)" >&2; exit 1; }
velk="$(cd "$(dirname "$velk")" && pwd)/velk"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/android.fixture" <<'FIXTURE'
device|R58M12ABC|device|34|Galaxy S23
device|HT7A1B2C3|device|33|Pixel 7
device|ZY22H4KLM|device|31|moto g52
device|emulator-5554|device|35|sdk_gphone64_x86_64
avd|Pixel_8_API_35
FIXTURE

# Only the stand-ins answer: no SDK of this machine, a scratch HOME.
export PATH="$root/tests/fakes:$PATH"
export VELK_FAKE_ANDROID_FIXTURE="$tmp/android.fixture" VELK_FAKE_ADB_DELAY=0.1
export HOME="$tmp" ANDROID_HOME="" ANDROID_SDK_ROOT="" VELK_CLI_DISABLE_AUTO_UPDATE=1

listed="$("$velk" devices list --platform android)"
count="$(grep -c '^  ' <<<"$listed" || true)"
[ "$count" = 5 ] || { echo "expected 4 devices and 1 AVD, velk listed:" >&2; echo "$listed" >&2; exit 1; }

# The same calls made one after the other by a shell: on a busy machine the
# stand-in's own start-up adds to the nominal 100 ms per answer.
cat >"$tmp/serial.sh" <<'SERIAL'
adb devices >/dev/null
for s in R58M12ABC HT7A1B2C3 ZY22H4KLM emulator-5554; do
  adb -s "$s" shell getprop ro.product.model >/dev/null
  adb -s "$s" shell getprop ro.build.version.sdk >/dev/null
done
emulator -list-avds >/dev/null
SERIAL

json="$tmp/result.json"
hyperfine -N --warmup 2 --runs 20 --export-json "$json" \
  -n velk "$velk devices list" \
  -n serial "sh $tmp/serial.sh"
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
nominal = 8 * 0.100
print(f"velk {r['velk']*1000:.0f} ms against the serial 8 x 100 ms: ratio {r['velk']/nominal:.2f} (target: at most 0.35)")
print(f"the same calls made serially here took {r['serial']*1000:.0f} ms: ratio {r['velk']/r['serial']:.2f}")
PY
