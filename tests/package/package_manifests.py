#!/usr/bin/env python3
"""Reads back the Homebrew formula, the Scoop manifest and the winget manifests
of a release folder and holds each against the release manifest and the files
it names.

    package_manifests.py DIST

Every URL must be the manifest's download for its platform (pinned to the
release's label where it is under /latest/), every digest the manifest's and
the file's own, every version the label velk reports. The readers here are
written apart from the writer (packaging/write-package-manifests), so a
mistake in it is not read back as right. The winget YAML is read with a small
reader of the subset the manifests use; a line it does not know is an error,
never skipped.
"""

import hashlib
import json
import os
import re
import sys

RELEASE_FILES = {
    "linux_amd64": "velk-linux-amd64",
    "linux_arm64": "velk-linux-arm64",
    "darwin_amd64": "velk-darwin-amd64",
    "darwin_arm64": "velk-darwin-arm64",
    "windows_amd64": "velk-windows-amd64.exe",
}
BREW_BLOCKS = {
    ("on_macos", "on_arm"): "darwin_arm64",
    ("on_macos", "on_intel"): "darwin_amd64",
    ("on_linux", "on_arm"): "linux_arm64",
    ("on_linux", "on_intel"): "linux_amd64",
}


class Mismatch(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Mismatch(what)


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Release:
    def __init__(self, dist):
        self.dist = dist
        with open(os.path.join(dist, "velk-cli-version.json")) as f:
            self.manifest = json.load(f)
        m = self.manifest
        build = m.get("build") or 0
        self.label = m.get("version_label") or (f"{m['version']}-{build}" if build > 0 else m["version"])
        self.manifest_url = None
        for key, url in m["downloads"].items():
            expect(url.endswith("/" + RELEASE_FILES[key]), f"manifest: {key} download {url} names another file")
            base = url.rsplit("/", 1)[0]
            expect(self.manifest_url in (None, base + "/velk-cli-version.json"), "manifest: downloads under two bases")
            self.manifest_url = base + "/velk-cli-version.json"

    def url(self, key):
        url = self.manifest["downloads"][key]
        if f"/{self.label}/" in url:
            return url
        return url.replace("/latest/", f"/{self.label}/", 1)

    def digest(self, key):
        """The manifest's digest, after holding it against the file itself."""
        want = self.manifest["sha256"][key]
        got = sha256_file(os.path.join(self.dist, RELEASE_FILES[key]))
        expect(got == want, f"manifest: the sha256 of {key} is {want}, its file's is {got}")
        return want


def ruby_literal(value):
    m = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', value)
    expect(m, f"velk.rb: {value} is no plain string")
    return re.sub(r"\\(.)", r"\1", m.group(1))


def read_formula(text):
    """(top-level fields, {(os block, cpu block): {url, sha256}}, body lines)."""
    fields, blocks, stack = {}, {}, []
    for n, line in enumerate(text.splitlines(), 1):
        s = line.strip()
        m = re.fullmatch(r"(on_macos|on_linux|on_arm|on_intel) do", s)
        if m:
            stack.append(m.group(1))
            continue
        if s == "end" and stack and stack[-1].startswith("on_"):
            stack.pop()
            continue
        m = re.fullmatch(r"(url|sha256|version|desc|homepage) (\".*\")", s)
        if m and len(stack) == 2:
            blocks.setdefault(tuple(stack), {})[m.group(1)] = ruby_literal(m.group(2))
        elif m and not stack and line.startswith("  ") and not line.startswith("   "):
            fields[m.group(1)] = ruby_literal(m.group(2))
        elif m and stack:
            raise Mismatch(f"velk.rb:{n}: {m.group(1)} outside an OS and CPU block: {s}")
    expect(not stack, "velk.rb: a block is not closed")
    return fields, blocks, text


def check_formula(rel, path):
    with open(path) as f:
        fields, blocks, text = read_formula(f.read())
    expect(fields.get("version") == rel.label, f"velk.rb: version {fields.get('version')!r}, expected {rel.label!r}")
    for field in ("desc", "homepage"):
        expect(fields.get(field), f"velk.rb: no {field}")
    want = {k for k in rel.manifest["downloads"] if k in BREW_BLOCKS.values()}
    got = set()
    for block, entry in blocks.items():
        key = BREW_BLOCKS.get(block)
        expect(key, f"velk.rb: unknown block {block}")
        expect(key in want, f"velk.rb: {key} is not in the release")
        expect(entry.get("url") == rel.url(key), f"velk.rb: {key} url {entry.get('url')!r}, expected {rel.url(key)!r}")
        expect(entry.get("sha256") == rel.digest(key), f"velk.rb: {key} sha256 {entry.get('sha256')!r} is not the file's")
        got.add(key)
    expect(got == want, f"velk.rb: platforms {sorted(got)}, the release has {sorted(want)}")
    for needle, what in (
        ('bin.install file => "velk"', "installs the program as velk"),
        ('generate_completions_from_executable(bin/"velk", "completion"', "generates the completions"),
        ('shell_output("#{bin}/velk --version")', "tests velk --version"),
    ):
        expect(needle in text, f"velk.rb: nothing {what}")
    return sorted(got)


def json_path(doc, path):
    """The value at a JSONPath of plain member names ($.a.b)."""
    expect(re.fullmatch(r"\$(\.[A-Za-z0-9_]+)+", path), f"unsupported jsonpath {path}")
    for name in path[2:].split("."):
        expect(isinstance(doc, dict) and name in doc, f"jsonpath {path} finds nothing")
        doc = doc[name]
    return doc


def checkver_result(checkver, manifest_text):
    """What Scoop's checkver reads from the release manifest's text."""
    if "jsonpath" in checkver:
        return str(json_path(json.loads(manifest_text), checkver["jsonpath"]))
    m = re.search(checkver["regex"], manifest_text)
    expect(m, f"velk.json: checkver regex {checkver['regex']} matches nothing")
    if "replace" not in checkver:
        return m.group(1)
    return re.sub(r"\$\{(\d+)\}", lambda g: m.group(int(g.group(1))), checkver["replace"])


def check_scoop(rel, path):
    with open(path) as f:
        doc = json.load(f)
    expect(doc.get("version") == rel.label, f"velk.json: version {doc.get('version')!r}, expected {rel.label!r}")
    arch = doc["architecture"]["64bit"]
    expect(arch["url"] == rel.url("windows_amd64"), f"velk.json: url {arch['url']!r}")
    expect(arch["hash"] == rel.digest("windows_amd64"), f"velk.json: hash {arch['hash']!r} is not the file's")
    expect(doc.get("bin") == [["velk-windows-amd64.exe", "velk"]], f"velk.json: bin {doc.get('bin')!r}")
    checkver = doc["checkver"]
    expect(checkver.get("url") == rel.manifest_url, f"velk.json: checkver url {checkver.get('url')!r}")
    with open(os.path.join(rel.dist, "velk-cli-version.json")) as f:
        manifest_text = f.read()
    got = checkver_result(checkver, manifest_text)
    expect(got == rel.label, f"velk.json: checkver reads {got!r} from the manifest, expected {rel.label!r}")
    auto = doc["autoupdate"]["architecture"]["64bit"]
    expect(auto["url"].replace("$version", rel.label) == arch["url"], f"velk.json: autoupdate url {auto['url']!r}")
    expect(auto["hash"]["url"] == rel.manifest_url, f"velk.json: autoupdate hash url {auto['hash']['url']!r}")
    got = json_path(json.loads(manifest_text), auto["hash"]["jsonpath"])
    expect(got == arch["hash"], f"velk.json: autoupdate hash reads {got!r}")


def yaml_value(raw, where):
    raw = raw.strip()
    if raw.startswith("'"):
        expect(raw.endswith("'") and len(raw) > 1, f"{where}: unterminated {raw}")
        return raw[1:-1].replace("''", "'")
    expect(not raw.startswith(('"', "{", "[", "&", "*", "!", "|", ">")), f"{where}: unsupported {raw}")
    expect(not re.fullmatch(r"[-+.0-9]+|true|false|null|~", raw, re.I) or re.fullmatch(r"\d+\.\d+\.\d+", raw),
           f"{where}: {raw} would not read as a string")
    return raw


def read_yaml(path):
    """Top-level keys with a value, a list of values, or a list of mappings."""
    doc, key = {}, None
    with open(path) as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines, 1):
        where = f"{os.path.basename(path)}:{n}"
        if not line.strip() or line.startswith("#"):
            continue
        if m := re.fullmatch(r"([A-Za-z]+):(?: (.*))?", line):
            key = m.group(1)
            expect(key not in doc, f"{where}: {key} twice")
            doc[key] = yaml_value(m.group(2), where) if m.group(2) else []
        elif m := re.fullmatch(r"- ([A-Za-z]+): (.*)", line):
            expect(isinstance(doc.get(key), list), f"{where}: a mapping outside a list")
            doc[key].append({m.group(1): yaml_value(m.group(2), where)})
        elif m := re.fullmatch(r"  ([A-Za-z0-9]+): (.*)", line):
            expect(key and doc[key] and isinstance(doc[key][-1], dict), f"{where}: a field outside a mapping")
            doc[key][-1][m.group(1)] = yaml_value(m.group(2), where)
        elif m := re.fullmatch(r"- (.*)", line):
            expect(isinstance(doc.get(key), list), f"{where}: a list item outside a list")
            doc[key].append(yaml_value(m.group(1), where))
        else:
            raise Mismatch(f"{where}: unreadable line {line!r}")
    return doc


def check_winget(rel, folder):
    ident = "Halcyra.Velk"
    files = {"version": f"{ident}.yaml", "installer": f"{ident}.installer.yaml"}
    docs = {kind: read_yaml(os.path.join(folder, name)) for kind, name in files.items()}
    locale = docs["version"].get("DefaultLocale", "")
    docs["defaultLocale"] = read_yaml(os.path.join(folder, f"{ident}.locale.{locale}.yaml"))
    expect(sorted(os.listdir(folder)) == sorted([*files.values(), f"{ident}.locale.{locale}.yaml"]),
           f"winget: unexpected files {sorted(os.listdir(folder))}")
    for kind, doc in docs.items():
        expect(doc.get("ManifestType") == kind, f"winget {kind}: ManifestType {doc.get('ManifestType')!r}")
        mv = tuple(int(p) for p in doc.get("ManifestVersion", "0").split("."))
        expect(mv >= (1, 6, 0), f"winget {kind}: ManifestVersion {doc.get('ManifestVersion')}")
        expect(doc.get("PackageIdentifier") == ident, f"winget {kind}: PackageIdentifier {doc.get('PackageIdentifier')!r}")
        expect(doc.get("PackageVersion") == rel.label, f"winget {kind}: PackageVersion {doc.get('PackageVersion')!r}")
    loc = docs["defaultLocale"]
    expect(loc.get("PackageLocale") == locale, f"winget defaultLocale: PackageLocale {loc.get('PackageLocale')!r}")
    for field in ("Publisher", "PackageName", "License", "ShortDescription"):
        expect(loc.get(field), f"winget defaultLocale: no {field}")
    inst = docs["installer"]
    expect(inst.get("InstallerType") == "portable", f"winget installer: InstallerType {inst.get('InstallerType')!r}")
    expect(inst.get("Commands") == ["velk"], f"winget installer: Commands {inst.get('Commands')!r}")
    installers = inst.get("Installers")
    expect(isinstance(installers, list) and len(installers) == 1, f"winget installer: Installers {installers!r}")
    one = installers[0]
    expect(one.get("Architecture") == "x64", f"winget installer: Architecture {one.get('Architecture')!r}")
    expect(one.get("InstallerUrl") == rel.url("windows_amd64"), f"winget installer: InstallerUrl {one.get('InstallerUrl')!r}")
    expect(re.fullmatch(r"[0-9A-Fa-f]{64}", one.get("InstallerSha256", "")), "winget installer: InstallerSha256 is no digest")
    expect(one["InstallerSha256"].lower() == rel.digest("windows_amd64"), "winget installer: InstallerSha256 is not the file's")


def check_release(dist):
    """Checks every package manager file the release's platforms call for."""
    rel = Release(dist)
    done = []
    if any(k in rel.manifest["downloads"] for k in BREW_BLOCKS.values()):
        platforms = check_formula(rel, os.path.join(dist, "velk.rb"))
        done.append(f"velk.rb ({', '.join(platforms)})")
    if "windows_amd64" in rel.manifest["downloads"]:
        check_scoop(rel, os.path.join(dist, "velk.json"))
        check_winget(rel, os.path.join(dist, "winget"))
        done += ["velk.json", "winget/"]
    return done


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: package_manifests.py DIST")
    try:
        done = check_release(sys.argv[1])
    except (Mismatch, KeyError, OSError, ValueError) as e:
        sys.exit(f"FAIL: {type(e).__name__}: {e}")
    print(f"package manifests match the release files: {', '.join(done)}")


if __name__ == "__main__":
    main()
