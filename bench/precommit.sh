#!/usr/bin/env bash
# `velk git pre-commit check` in a repository of 100,000 tracked files (2,000
# package.json with their lock files) with 5,000 staged changes, side by side
# with its own git calls run from the shell (the top level, the staged names,
# the tracked package.json and .sops.yaml names) and with the `pre-commit`
# framework running an equivalent local hook.
#
#   bench/precommit.sh [build-dir]      (default: build)
#
# Needs hyperfine and Debian's pre-commit package.
set -euo pipefail

build="${1:-build}"
velk="$build/velk"
[ -x "$velk" ] || { echo "missing $velk: build it first (scripts/build)" >&2; exit 1; }
velk="$(cd "$(dirname "$velk")" && pwd)/velk"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v pre-commit >/dev/null || { echo "pre-commit is not installed (apt-get install pre-commit)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" PRE_COMMIT_HOME="$tmp/pre-commit-cache" VELK_CLI_DISABLE_AUTO_UPDATE=1 GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
repo="$tmp/web"
mkdir -p "$repo"
cd "$repo"
git init -q -b main
git config user.email bench@example.invalid
git config user.name Bench
git config commit.gpgsign false

echo "building the repository (100,000 files)..." >&2
python3 - <<'PY'
import os
for p in range(2000):
    d = f"packages/pkg{p:04d}"
    os.makedirs(f"{d}/src", exist_ok=True)
    open(f"{d}/package.json", "w").write('{"name": "pkg%d"}\n' % p)
    open(f"{d}/package-lock.json", "w").write('{"lockfileVersion": 3}\n')
    for f in range(48):
        open(f"{d}/src/file{f:02d}.ts", "w").write(f"export const v = {f};\n")
os.makedirs(".halcyra", exist_ok=True)
open(".halcyra/run-local.json", "w").write('{"version": 1, "projectId": "p", "repoId": "web", '
                                           '"category": "apps", "techStack": "flutter"}\n')
PY

# The framework's equivalent: the protected globs as one pattern of a
# `language: fail` hook, the lock files as a script over `git ls-files`.
cat >check-lock-files.sh <<'SH'
#!/bin/sh
git ls-files | {
  status=0
  while IFS= read -r f; do
    case "$f" in
      package.json | */package.json)
        [ -e "${f%package.json}package-lock.json" ] || { echo "missing ${f%package.json}package-lock.json"; status=1; } ;;
    esac
  done
  exit $status
}
SH
chmod +x check-lock-files.sh
cat >.pre-commit-config.yaml <<'YAML'
repos:
  - repo: local
    hooks:
      - id: protected-files
        name: platform-managed files
        language: fail
        entry: "The following files must not be edited"
        files: '^(\.gitlab-ci\.yml|\.halcyra/.*|env/[^/]*\.generated\.env|GoogleService-Info\.plist|google-services\.json|assets/firebase/.*|gitops-configuration/configurations/[^/]*/generated\.yaml)$'
      - id: package-lock
        name: package-lock.json beside package.json
        language: script
        entry: ./check-lock-files.sh
        pass_filenames: false
        always_run: true
YAML
git add -A
git commit -q -m base

echo "staging 5,000 changes..." >&2
python3 - <<'PY'
for p in range(0, 2000, 2):
    for f in range(5):
        open(f"packages/pkg{p:04d}/src/file{f:02d}.ts", "a").write("// changed\n")
PY
git add -A

staged="$(git diff --cached --name-only --diff-filter=ACMR | wc -l)"
tracked="$(git ls-files | wc -l)"
echo "tracked files: $tracked, staged: $staged" >&2
"$velk" git pre-commit check
pre-commit run >/dev/null || { echo "the pre-commit framework's hooks do not pass" >&2; exit 1; }

# The framework takes seconds per run: fewer runs of it.
hyperfine --warmup 3 --runs 30 --export-json "$tmp/fast.json" \
  -n velk "$velk git pre-commit check 2>/dev/null" \
  -n git "git rev-parse --show-toplevel >/dev/null; git diff --cached --name-only --diff-filter=ACMR -z >/dev/null; git ls-files -z -- ':(glob)**/package.json' ':(glob)**/.sops.yaml' >/dev/null"
hyperfine --warmup 1 --runs 5 --export-json "$tmp/framework.json" -n pre-commit "pre-commit run >/dev/null"
python3 - "$tmp/fast.json" "$tmp/framework.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for f in sys.argv[1:] for x in json.load(open(f))["results"]}
v, g, p = r["velk"], r["git"], r["pre-commit"]
print(f"{'velk':>12} {'raw git':>12} {'pre-commit':>12}")
print(f"{v*1000:>9.1f} ms {g*1000:>9.1f} ms {p*1000:>9.1f} ms")
print(f"velk / raw git: {v/g:.2f} (target: at most 1.1); pre-commit / velk: {p/v:.1f} (target: at least 10)")
PY
