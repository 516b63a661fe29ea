#!/usr/bin/env bash
# Builds the .deb of a build tree with CPack, unpacks it into a scratch root
# with dpkg -x and checks what a user gets: the package name and fields, the
# files in their places, and the installed program answering --version and a
# completion request.
#
#   deb_test.sh BUILD-DIR VERSION BUILD
set -euo pipefail

build_dir="$1" version="$2" build="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/velk-deb-test.XXXXXX")"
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
arch="$(dpkg --print-architecture)"
label="$version${build:+-$build}"
deb="$work/out/velk_${label}_${arch}.deb"
[ -f "$deb" ] || {
  echo "FAIL: expected $deb, cpack wrote: $(ls "$work/out")" >&2
  exit 1
}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velk ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$label" ] || fail "Version is '$(field Version)', expected $label"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
for want in "git" "libcurl4 | libcurl3-gnutls" "libc6"; do
  # Each dependency is one comma-separated entry, version constraints aside.
  if ! tr ',' '\n' <<<"$depends" | sed 's/ *(.*)//; s/^ *//; s/ *$//' | grep -qxF "$want"; then
    fail "Depends '$depends' lacks '$want'"
  fi
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/velk \
  usr/share/bash-completion/completions/velk \
  usr/share/zsh/vendor-completions/_velk \
  usr/share/fish/vendor_completions.d/velk.fish \
  usr/share/man/man1/velk.1.gz; do
  [ -s "$root/$f" ] || fail "the package has no $f"
done
[ -x "$root/usr/bin/velk" ] || fail "usr/bin/velk is not executable"
gzip -t "$root/usr/share/man/man1/velk.1.gz" || fail "velk.1.gz is not a gzip file"
zcat "$root/usr/share/man/man1/velk.1.gz" | grep -q '^\.TH VELK 1' || fail "velk.1.gz is not a manual page"

# The installed program, run as a user would: a scratch HOME, no update check.
export HOME="$work/home" VELK_CLI_DISABLE_AUTO_UPDATE=1
mkdir -p "$HOME"
cd "$work"
got="$("$root/usr/bin/velk" --version)" || fail "velk --version exited $?"
[ "$got" = "velk version $label" ] || fail "velk --version printed '$got'"
got="$("$root/usr/bin/velk" __complete secrets lo)" || fail "velk __complete exited $?"
words="$(cut -f1 <<<"$got" | grep -v '^:' | sort | tr '\n' ' ')"
[ "$words" = "login logout " ] || fail "completion of 'velk secrets lo' offered '$words'"

# The installed bash script registers the completion and asks the installed
# program: completing "velk ru" in a bash that loaded only this file.
if command -v bash >/dev/null; then
  got="$(PATH="$root/usr/bin:$PATH" bash --norc --noprofile -c '
    source "$1"
    complete -p velk >/dev/null || exit 3
    fn=$(complete -p velk | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    COMP_WORDS=(velk ru); COMP_CWORD=1; COMP_LINE="velk ru"; COMP_POINT=${#COMP_LINE}
    "$fn" velk ru velk
    printf "%s\n" "${COMPREPLY[@]}"' bash "$root/usr/share/bash-completion/completions/velk" 2>&1)" ||
    fail "the installed bash completion script failed: $got"
  grep -qx 'run-local' <<<"$got" || fail "bash completion of 'velk ru' gave '$got'"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") installs and works"
