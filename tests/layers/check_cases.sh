#!/usr/bin/env bash
# Runs the layering check on scratch trees, one case per line of the table
# at the end: the text the refusal must hold (empty: the tree is accepted),
# the table's rows, and the files with the one include each holds.
set -u
cmake=$1 layers=$2
failed=0

check() {
  local want=$1 rows=$2
  shift 2
  local tree out status
  tree=$(mktemp -d) || exit 1
  printf '| library | may use |\n| --- | --- |\n%b\n' "$rows" >"$tree/ARCHITECTURE.md"
  mkdir -p "$tree/src"
  for pair in "$@"; do
    mkdir -p "$tree/src/$(dirname "${pair%%:*}")"
    printf '#include <string>\n#include "%s"\n' "${pair#*:}" >"$tree/src/${pair%%:*}"
  done
  out=$("$cmake" -DVELK_SOURCE_DIR="$tree" -P "$layers" 2>&1)
  status=$?
  rm -rf "$tree"
  if [ -z "$want" ]; then
    [ $status -eq 0 ] && return
    echo "FAIL: a good tree was refused: $out"
  else
    [ $status -ne 0 ] && [[ $out == *"$want"* ]] && return
    echo "FAIL: wanted a refusal holding '$want', got status $status: $out"
  fi
  failed=1
}

low='| `low` | |'
high_uses_low='| `high` | `low` |'
high_alone='| `high` | |'

check "" "$low\n$high_uses_low" low/a.h:low/b.h high/c.cpp:low/a.h high/d_windows.cpp:high/c.h
check "src/high/c.cpp includes from low/, which the row of high does not name" "$low\n$high_alone" high/c.cpp:low/a.h low/a.h:low/b.h
check "src/low/a.h includes from high/, which the row of low does not name" "$low\n$high_uses_low" low/a.h:high/c.h high/c.h:low/a.h
check "src/high/c_windows.cpp includes from low/" "$low\n$high_alone" high/c_windows.cpp:low/a.h low/a.h:low/b.h
check "src/extra/ is not in the table" "$low" low/a.h:low/b.h extra/e.h:low/a.h
check "the table names high, which has no folder in src/" "$low\n$high_uses_low" low/a.h:low/b.h
check "which is missing" "" low/a.h:low/b.h

exit $failed
