#!/usr/bin/env bash
# Builds the .deb of a build tree with CPack and checks what Debian's policy
# asks of it beside the program: a machine-readable copyright file, a
# changelog.Debian.gz compressed without a name or time stamp whose newest
# entry is the package's version, a description within lintian's line
# limits, and lintian's overrides, each with its reason. scripts/check-packages
# runs lintian itself on the release's packages.
#
#   deb_policy_test.sh BUILD-DIR
set -euo pipefail

build_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/velk-deb-policy-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
}
debs=("$work"/out/velk_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "FAIL: expected one package, cpack wrote: $(ls "$work/out")" >&2
  exit 1
}
deb=${debs[0]}
version="$(dpkg-deb -f "$deb" Version)"
root="$work/root"
dpkg-deb -x "$deb" "$root"
doc="$root/usr/share/doc/velk"

copyright="$doc/copyright"
if [ -f "$copyright" ]; then
  head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright does not open with the format's URL: $(head -1 "$copyright")"
  # Every License named in a paragraph has its text: inline, or in a
  # stand-alone License paragraph.
  if ! msg="$(python3 - "$copyright" 2>&1 <<'PY'
import re, sys
paras = [p for p in re.split(r"\n\s*\n", open(sys.argv[1]).read().strip()) if p]
named, texts = set(), set()
for p in paras:
    m = re.search(r"^License: (.+)$", p, re.M)
    if not m:
        continue
    body = p[m.end():]
    has_text = bool(re.match(r"\n ", body))
    if p.startswith("License:"):
        texts.add(m.group(1))
    elif has_text:
        texts.add(m.group(1))
    else:
        named.add(m.group(1))
    if p.startswith("Files:") and not re.search(r"^Copyright: \S", p, re.M):
        sys.exit(f"a Files paragraph without Copyright: {p.splitlines()[0]}")
if not any(p.startswith("Files: *") for p in paras):
    sys.exit("no Files: * paragraph")
missing = named - texts
if missing:
    sys.exit(f"licences without text: {sorted(missing)}")
PY
  )"; then
    fail "copyright: $msg"
  fi
else
  fail "the package has no usr/share/doc/velk/copyright"
fi

changelog="$doc/changelog.Debian.gz"
if [ -f "$changelog" ]; then
  # gzip -n leaves the header's name flag and time stamp (bytes 4 to 8) zero.
  header="$(od -An -tx1 -N8 "$changelog" | tr -d ' \n')"
  [ "${header:0:8}" = 1f8b0800 ] && [ "${header:8:8}" = 00000000 ] ||
    fail "changelog.Debian.gz carries a name or a time stamp (header $header)"
  first="$(zcat "$changelog" | head -1)"
  [ "$first" = "velk ($version) unstable; urgency=medium" ] || fail "the changelog's newest entry is '$first', the package is $version"
  zcat "$changelog" | grep -qE '^ -- .+ <.+>  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}$' ||
    fail "the changelog has no well-formed trailer line"
else
  fail "the package has no usr/share/doc/velk/changelog.Debian.gz"
fi
[ ! -e "$doc/changelog.gz" ] || fail "a package with a build number is non-native: changelog.gz is the wrong name"

description="$(dpkg-deb -f "$deb" Description)"
[ "$(wc -l <<<"$description")" -ge 4 ] || fail "the extended description has fewer than three lines"
while IFS= read -r line; do
  [ ${#line} -le 80 ] || fail "a description line is longer than 80 columns: '$line'"
done <<<"$description"
synopsis="$(head -1 <<<"$description")"
[ ${#synopsis} -le 80 ] && [ -n "$synopsis" ] || fail "synopsis '$synopsis'"

overrides="$root/usr/share/lintian/overrides/velk"
if [ -f "$overrides" ]; then
  # Each override follows at least one comment line that gives its reason.
  awk '/^#/ { reason = 1; next } /^[^#[:space:]]/ { if (!reason) { print; bad = 1 } reason = 0 } END { exit bad }' \
    "$overrides" >"$work/bare" || fail "lintian overrides without a reason: $(cat "$work/bare")"
  grep -v '^#' "$overrides" | grep -v '^$' | grep -qv '^velk: ' && fail "an override for another package: $(grep -v '^#' "$overrides")"
else
  fail "the package has no usr/share/lintian/overrides/velk"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") has its copyright, changelog, description and overrides in Debian's form"
