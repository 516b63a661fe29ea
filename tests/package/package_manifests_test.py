#!/usr/bin/env python3
"""Writes the package manager files for made-up release folders with the real
scripts/release-manifest and packaging/write-package-manifests, and reads them
back with package_manifests.py: every release shape must pass, with the values
a user's package manager would see, and every kind of mismatch must be caught.

    package_manifests_test.py

Needs no network and no build: the release files are a few random bytes each.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import package_manifests  # noqa: E402

ALL = ["velk-linux-amd64", "velk-linux-arm64", "velk-darwin-amd64", "velk-darwin-arm64", "velk-windows-amd64.exe"]
LATEST = "https://downloads.example/velk/latest"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def make_release(work, files=ALL, version="0.3.10", build="25", label=None, base=LATEST):
    dist = os.path.join(work, "dist")
    shutil.rmtree(dist, ignore_errors=True)
    os.makedirs(dist)
    for name in files:
        with open(os.path.join(dist, name), "wb") as f:
            f.write(os.urandom(64) + name.encode())
    args = [os.path.join(ROOT, "scripts/release-manifest"), "--version", version, "--base-url", base,
            "--output", os.path.join(dist, "velk-cli-version.json")]
    if build is not None:
        args += ["--build", build]
    if label:
        args += ["--label", label]
    subprocess.run([*args, dist], check=True)
    subprocess.run([os.path.join(ROOT, "packaging/write-package-manifests"), "--base-url", base, dist],
                   check=True, stdout=subprocess.DEVNULL)
    return dist


def sha(dist, name):
    with open(os.path.join(dist, name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(dist, name):
    with open(os.path.join(dist, name)) as f:
        return f.read()


def ruby_syntax(dist):
    if shutil.which("ruby"):
        p = subprocess.run(["ruby", "-c", os.path.join(dist, "velk.rb")], capture_output=True, text=True)
        check(p.returncode == 0, f"ruby -c velk.rb: {p.stdout}{p.stderr}")


# Release shapes: (name, release arguments, label every package must carry,
# the URL folder the files are expected under, files expected beside them).
SHAPES = [
    ("build under /latest/", {}, "0.3.10-25", "https://downloads.example/velk/0.3.10-25",
     {"velk.rb", "velk.json", "winget"}),
    ("an explicit label", {"label": "0.3.10-rc1"}, "0.3.10-rc1", "https://downloads.example/velk/0.3.10-rc1",
     {"velk.rb", "velk.json", "winget"}),
    ("no build number", {"build": None}, "0.3.10", "https://downloads.example/velk/0.3.10",
     {"velk.rb", "velk.json", "winget"}),
    ("build 0", {"build": "0"}, "0.3.10", "https://downloads.example/velk/0.3.10",
     {"velk.rb", "velk.json", "winget"}),
    ("a base without /latest/", {"base": "https://cdn.example/v/0.3.10-25/"}, "0.3.10-25", "https://cdn.example/v/0.3.10-25",
     {"velk.rb", "velk.json", "winget"}),
    ("Linux only", {"files": ["velk-linux-amd64", "velk-linux-arm64"]}, "0.3.10-25",
     "https://downloads.example/velk/0.3.10-25", {"velk.rb"}),
    ("Windows only", {"files": ["velk-windows-amd64.exe"]}, "0.3.10-25",
     "https://downloads.example/velk/0.3.10-25", {"velk.json", "winget"}),
]


def test_shapes(work):
    for name, kwargs, label, folder, outputs in SHAPES:
        dist = make_release(work, **kwargs)
        files = kwargs.get("files", ALL)
        made = {n for n in os.listdir(dist) if n in ("velk.rb", "velk.json", "winget")}
        check(made == outputs, f"{name}: wrote {sorted(made)}, expected {sorted(outputs)}")
        try:
            package_manifests.check_release(dist)
        except package_manifests.Mismatch as e:
            check(False, f"{name}: the read-back failed: {e}")
            continue
        # The values themselves, spelled out, so the writer and the reader
        # cannot agree on a wrong rule.
        if "velk.rb" in outputs:
            rb = read(dist, "velk.rb")
            ruby_syntax(dist)
            check(f'  version "{label}"\n' in rb, f"{name}: velk.rb has no version {label}")
            for f in (f for f in files if not f.endswith(".exe")):
                check(f'url "{folder}/{f}"\n      sha256 "{sha(dist, f)}"' in rb, f"{name}: velk.rb lacks {f} at {folder}")
        if "velk.json" in outputs:
            doc = json.loads(read(dist, "velk.json"))
            check(doc["version"] == label, f"{name}: velk.json version {doc['version']}")
            check(doc["architecture"]["64bit"] == {"url": f"{folder}/velk-windows-amd64.exe",
                                                 "hash": sha(dist, "velk-windows-amd64.exe")},
                  f"{name}: velk.json architecture {doc['architecture']}")
            inst = read(dist, "winget/Halcyra.Velk.installer.yaml")
            check(f"  InstallerUrl: {folder}/velk-windows-amd64.exe\n" in inst, f"{name}: winget InstallerUrl")
            check(f"  InstallerSha256: {sha(dist, 'velk-windows-amd64.exe').upper()}\n" in inst,
                  f"{name}: winget InstallerSha256")
            check(f"PackageVersion: '{label}'\n" in inst or f"PackageVersion: {label}\n" in inst,
                  f"{name}: winget PackageVersion")


def edit(path, old, new, count=1):
    with open(path) as f:
        text = f.read()
    if old not in text:
        raise AssertionError(f"{os.path.basename(path)} has no {old!r} to change")
    with open(path, "w") as f:
        f.write(text.replace(old, new, count))


def swap_digest(dist, key, name, other):
    edit(os.path.join(dist, name), sha(dist, key), sha(dist, other))


# Each change turns a right release folder into a wrong one; the read-back
# must refuse it with a message naming what is wrong.
TAMPERS = [
    ("a formula digest of another file",
     lambda d: swap_digest(d, "velk-darwin-arm64", "velk.rb", "velk-darwin-amd64"), "velk.rb: darwin_arm64 sha256"),
    ("a formula URL under /latest/",
     lambda d: edit(os.path.join(d, "velk.rb"), "0.3.10-25/velk-linux-arm64", "latest/velk-linux-arm64"),
     "velk.rb: linux_arm64 url"),
    ("a formula without linux arm64",
     lambda d: edit(os.path.join(d, "velk.rb"), "on_linux do\n    on_arm do", "on_linux do\n    on_intel do"),
     "velk.rb: "),
    ("a formula version that is not the label",
     lambda d: edit(os.path.join(d, "velk.rb"), 'version "0.3.10-25"', 'version "0.3.10"'), "velk.rb: version"),
    ("a formula installing another name",
     lambda d: edit(os.path.join(d, "velk.rb"), '=> "velk"', '=> "velk-darwin"'), "installs the program as velk"),
    ("a Scoop hash of another file",
     lambda d: swap_digest(d, "velk-windows-amd64.exe", "velk.json", "velk-linux-amd64"), "velk.json: hash"),
    ("a Scoop bin without the alias",
     lambda d: edit(os.path.join(d, "velk.json"), '"velk-windows-amd64.exe",\n      "velk"', '"velk-windows-amd64.exe"'),
     "velk.json: bin"),
    ("a Scoop checkver that reads the version alone",
     lambda d: edit(os.path.join(d, "velk.json"), '"replace": "${1}-${2}"', '"replace": "${1}"'),
     "velk.json: checkver reads"),
    ("a Scoop autoupdate URL that stays on one release",
     lambda d: edit(os.path.join(d, "velk.json"), "/$version/", "/latest/"), "velk.json: autoupdate url"),
    ("a winget digest of another file",
     lambda d: edit(os.path.join(d, "winget/Halcyra.Velk.installer.yaml"), sha(d, "velk-windows-amd64.exe").upper(),
                    sha(d, "velk-linux-amd64").upper()), "InstallerSha256 is not the file's"),
    ("a winget manifest older than 1.6.0",
     lambda d: edit(os.path.join(d, "winget/Halcyra.Velk.yaml"), "ManifestVersion: '1.6.0'", "ManifestVersion: '1.5.0'"),
     "winget version: ManifestVersion"),
    ("a winget installer that is not portable",
     lambda d: edit(os.path.join(d, "winget/Halcyra.Velk.installer.yaml"), "InstallerType: portable", "InstallerType: zip"),
     "InstallerType"),
    ("a winget line the reader does not know",
     lambda d: edit(os.path.join(d, "winget/Halcyra.Velk.locale.en-US.yaml"), "Moniker: velk", "Tags: [cli, dev]"),
     "unsupported"),
    ("a release file changed after its manifest",
     lambda d: open(os.path.join(d, "velk-windows-amd64.exe"), "ab").write(b"x"), "manifest: the sha256 of windows_amd64"),
]


def test_tampers(work):
    for name, change, want in TAMPERS:
        dist = make_release(work)
        change(dist)
        try:
            package_manifests.check_release(dist)
            check(False, f"{name}: the read-back passed")
        except package_manifests.Mismatch as e:
            check(want in str(e), f"{name}: refused with {str(e)!r}, expected one naming {want!r}")


def test_command_line(work):
    """check-packages runs the reader as a program: its status must say it."""
    script = os.path.join(HERE, "package_manifests.py")
    dist = make_release(work)
    p = subprocess.run([sys.executable, script, dist], capture_output=True, text=True)
    check(p.returncode == 0 and "velk.rb" in p.stdout, f"a right folder: status {p.returncode}, {p.stdout}{p.stderr}")
    os.remove(os.path.join(dist, "winget/Halcyra.Velk.installer.yaml"))
    p = subprocess.run([sys.executable, script, dist], capture_output=True, text=True)
    check(p.returncode != 0 and re.search(r"FAIL: .*installer", p.stderr), f"a missing file: status {p.returncode}, {p.stderr}")


def main():
    work = tempfile.mkdtemp(prefix="velk-package-manifests-")
    try:
        test_shapes(work)
        test_tampers(work)
        test_command_line(work)
    finally:
        shutil.rmtree(work)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("package manifests: every release shape reads back, every mismatch is refused")


if __name__ == "__main__":
    main()
