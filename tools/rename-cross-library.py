#!/usr/bin/env python3
"""Renames the functions one library offers the others to upper-case names.

A one-off tool: run it once on a tree where every branch has landed, build,
test, commit the result, then delete this file.

    tools/rename-cross-library.py            rewrite the tree, then clang-format
                                             the C++ files it touched
    tools/rename-cross-library.py --check    rewrite nothing; print what would
                                             change and exit 1 if anything would
    tools/rename-cross-library.py --pairs F  read "namespace old new" lines from
                                             F instead of the built-in list

It works on tokens, not on lines, because a regular expression cannot tell a
call from a string literal, a member or a local variable of the same spelling.
Clang's own renamer would know, but clang 14's parser (clang-rename-14) cannot
read libstdc++ 12's std::expected, and the *_windows.cpp and *_macos.cpp files
are not compiled here at all, so it would miss or refuse most of the tree.

A name is rewritten where it is
  - qualified by the pair's namespace: ns::old, velk::ns::old, ::velk::ns::old
    (calls, definitions, using declarations, function pointers);
  - unqualified inside that namespace (a namespace velk::ns block, nested ones
    included) or where a using directive or declaration brings it in;
  - in a comment or a Markdown file, when written qualified (ns::old), and,
    for a camelCase name, when written old() or `old` in the library's own
    files.
It is left alone in string and character literals, after . or -> (members),
after another qualifier (Command::boolFlag, Stream::capture), in a class or
enum body (member declarations, enumerators), inside the member functions of
a class that has a member of that spelling, in a TEST(...) name, in a
preprocessor line other than a #define, and in a function whose parameter or
local variable has that spelling. Where the new spelling would find a member
instead (testing::Test::Run inside a TEST body, or a class of the tree with a
member of that name), the call is written qualified: gitrun::Run(...).
Every unqualified use left alone, every call written qualified, and every
unqualified use outside the namespace that looks like a call (which
argument-dependent lookup might resolve to the renamed function) is listed
on standard error so that a reader can judge it; the build judges the rest.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

# (namespace, old, new). Every name here is called by another library's code
# (src/, the program's main or tools/manpage.cpp), not only by tests.
PAIRS = """
cli addDefaultCommands AddDefaultCommands
cli boolFlag NewBoolFlag
cli stringFlag NewStringFlag
cli exitStatus ExitStatus
cli helpText HelpText
cli printHelp PrintHelp
cli usageText UsageText
cli versionLabel VersionLabel
cliupdate warnAboutManifest WarnAboutManifest
devices quickDevicesForTarget QuickDevicesForTarget
executil captureError CaptureError
executil exitError ExitError
executil exitText ExitText
git hooksReplacedBy HooksReplacedBy
git replacedHooksWarning ReplacedHooksWarning
gitrun capture Capture
gitrun forEachName ForEachName
gitrun run Run
gitrun runList RunList
gitrun runWith RunWith
gitrun splitNul SplitNul
mobile androidSDKHome AndroidSDKHome
mobile askTool AskTool
mobile decodeIOSDeviceList DecodeIOSDeviceList
mobile usableADBSerials UsableADBSerials
net progressLine ProgressLine
output exitNow ExitNow
output processConsole ProcessConsole
output writeLine WriteLine
platform dataDirFor DataDirFor
platform environment Environment
platform getEnv GetEnv
platform getEnvOr GetEnvOr
platform prepareProcess PrepareProcess
platform setEnv SetEnv
ports portListeningPIDs PortListeningPIDs
precommit displayPath DisplayPath
repo formatWorkspaceInfo FormatWorkspaceInfo
repo formatWorkspaceList FormatWorkspaceList
repo isGitopsRoot IsGitopsRoot
repo parseWorkspaceManifest ParseWorkspaceManifest
runlocal acceptedRunTargets AcceptedRunTargets
runlocal takesDeviceArgument TakesDeviceArgument
sopstool isSopsEncryptedText IsSopsEncryptedText
"""

CODE_DIRS = ["src", "tests", "tools", "bench"]
CODE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".cxx", ".mm", ".inc")
DOC_SUFFIXES = (".md",)

KEYWORDS = {
    "return", "co_return", "co_await", "co_yield", "else", "case", "do", "throw", "new", "delete", "sizeof",
    "alignof", "decltype", "typeid", "not", "and", "or", "if", "while", "for", "switch", "goto", "using",
    "namespace", "typename", "template", "operator", "friend", "static_assert", "noexcept", "requires",
}
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "INSTANTIATE_TEST_SUITE_P"}
# The members a TEST body inherits from testing::Test: a new name of this
# spelling would find the member there, so it is written qualified instead.
GTEST_MEMBERS = {
    "Run", "SetUp", "TearDown", "SetUpTestSuite", "TearDownTestSuite", "SetUpTestCase", "TearDownTestCase",
    "HasFailure", "HasFatalFailure", "HasNonfatalFailure", "IsSkipped", "RecordProperty", "TestBody",
}

TOKEN_RE = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<lcomment>//[^\n]*)
  | (?P<bcomment>/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)+')
  | (?P<number>\.?[0-9](?:[0-9a-zA-Z_.']|[eEpP][+-])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<punct>::|->|\.\.\.|[-+*/%&|^!=<>]=|&&|\|\||<<|>>|\+\+|--|.)
    """,
    re.S | re.X,
)


class Token:
    __slots__ = ("kind", "text", "start", "end", "line")

    def __init__(self, kind, text, start, end, line):
        self.kind, self.text, self.start, self.end, self.line = kind, text, start, end, line


def tokenize(text):
    tokens, pos, line = [], 0, 1
    at_line_start = True
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        kind = "raw" if m.group("raw") is not None else m.lastgroup
        tok = m.group(0)
        if kind == "punct" and tok == "#" and at_line_start:
            # Only a #define's body is code: the file names of #include <a/b.h>
            # are not, and a conditional must not join the declaration after it.
            end = pos
            while True:
                end = text.find("\n", end)
                end = len(text) if end < 0 else end
                if end == len(text) or text[end - 1] != "\\":
                    break
                end += 1
            directive = re.match(r"#\s*(\w*)", text[pos:end]).group(1)
            if directive != "define":
                tokens.append(Token("pp", text[pos:end], pos, end, line))
                line += text[pos:end].count("\n")
                pos = end
                continue
        if kind == "ws":
            at_line_start = at_line_start or "\n" in tok
        else:
            tokens.append(Token(kind, tok, m.start(), m.end(), line))
            at_line_start = False
        line += tok.count("\n")
        pos = m.end()
    return tokens


class Scope:
    __slots__ = ("kind", "name", "usings", "using_decls", "klass", "test_body", "shadowed")

    def __init__(self, kind, name="", klass="", test_body=False):
        self.kind, self.name, self.klass, self.test_body = kind, name, klass, test_body
        # using directives, using declarations (ns, name), names a parameter
        # or local variable of this block hides
        self.usings, self.using_decls, self.shadowed = set(), set(), set()


def qualifier_before(code, i):
    """The names of the qualifier written before code[i] (["velk", "gitrun"]),
    None when there is none, and [""] for a leading :: alone."""
    if i == 0 or code[i - 1].text != "::":
        return None
    names, j = [], i - 1
    while j >= 0 and code[j].text == "::":
        if j > 0 and code[j - 1].kind == "ident":
            names.insert(0, code[j - 1].text)
            j -= 2
        elif j > 0 and code[j - 1].text == ">":
            # A template's qualifier (Foo<T>::name): never one of ours.
            return ["<template>"]
        else:
            names.insert(0, "")
            break
    return names


def strip_global(names):
    names = [n for n in names if n != ""]
    if names and names[0] == "velk":
        names = names[1:]
    return names


def head_of(code, i):
    """The tokens before the brace at code[i], back to the previous ; { or }."""
    j, depth = i - 1, 0
    while j >= 0:
        t = code[j].text
        if t in (")", "]"):
            depth += 1
        elif t in ("(", "["):
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and t in (";", "{", "}"):
            break
        j -= 1
    return code[j + 1 : i]


def classify_brace(head):
    texts = [t.text for t in head]
    if "namespace" in texts:
        k = texts.index("namespace")
        name = "".join(texts[k + 1 :]).replace("inline", "")
        return Scope("namespace", name)
    if texts[:1] == ["extern"] and len(head) > 1 and head[1].kind == "string":
        return Scope("linkage")
    angle = paren = 0
    keyword_at = None
    for k, t in enumerate(texts):
        if t == "<":
            angle += 1
        elif t == ">" and angle:
            angle -= 1
        elif t == ">>" and angle:
            angle = max(0, angle - 2)
        elif t == "(":
            paren += 1
        elif t == ")":
            paren -= 1
        elif angle == 0 and paren == 0 and t in ("struct", "class", "union", "enum"):
            keyword_at = k
    if keyword_at is not None and "(" not in texts[keyword_at:] and "=" not in texts[:keyword_at]:
        if "enum" in texts:
            return Scope("enum")
        rest = [t for t in head[keyword_at + 1 :] if t.kind == "ident" and t.text not in ("final", "alignas")]
        return Scope("class", rest[0].text if rest else "")
    # A function body: remember the class of an out-of-class member definition.
    klass = ""
    if "(" in texts:
        k = texts.index("(")
        if k >= 3 and head[k - 1].kind == "ident" and texts[k - 2] == "::" and head[k - 3].kind == "ident":
            klass = texts[k - 3]
    return Scope("block", klass=klass, test_body=bool(head) and texts[0] in TEST_MACROS)


def looks_like_declaration(code, i):
    """code[i] is declared here as a variable or parameter: a type before it,
    and after it = ; , ) { [ or : (a range-for)."""
    if i == 0 or i + 1 >= len(code):
        return False
    prev, nxt = code[i - 1], code[i + 1]
    if nxt.text not in ("=", ";", ",", ")", "{", "[", ":"):
        return False
    if prev.kind == "ident":
        return prev.text not in KEYWORDS
    return prev.text in (">", "&", "*", "&&")


class Pair:
    def __init__(self, ns, old, new):
        self.ns, self.old, self.new = ns, old, new
        self.ns_path = ns.split("::")


def members_by_name(files, pairs):
    """For each old and new name, the classes (anywhere) with a member of that spelling."""
    olds = {p.old for p in pairs} | {p.new for p in pairs}
    found = {o: set() for o in olds}
    for path in files:
        code = [t for t in tokenize(read(path)) if t.kind not in ("lcomment", "bcomment", "pp")]
        stack = []
        for i, t in enumerate(code):
            if t.text == "{":
                stack.append(classify_brace(head_of(code, i)))
            elif t.text == "}":
                if stack:
                    stack.pop()
            elif t.kind == "ident" and t.text in olds and stack and stack[-1].kind == "class":
                if code[i - 1].text != "::" and (i + 1 < len(code)):
                    found[t.text].add(stack[-1].name)
    return found


def in_namespace(stack, pair):
    chain = []
    for s in stack:
        if s.kind == "namespace":
            chain.extend(n for n in s.name.split("::"))
    chain = strip_global(chain)
    return chain[: len(pair.ns_path)] == pair.ns_path


def rename_code(path, text, pairs, member_classes, notes):
    tokens = tokenize(text)
    code = [t for t in tokens if t.kind not in ("lcomment", "bcomment", "pp")]
    by_old = {}
    for p in pairs:
        by_old.setdefault(p.old, []).append(p)
    edits = []
    stack = [Scope("namespace")]  # the file's global scope, never popped
    declared_here = set()  # functions of that spelling this file declares elsewhere
    test_paren = None  # depth of parentheses of a TEST(...) name
    paren_depth = 0
    for i, t in enumerate(code):
        if t.text == "(":
            paren_depth += 1
            if i > 0 and code[i - 1].text in TEST_MACROS and test_paren is None:
                test_paren = paren_depth
        elif t.text == ")":
            if test_paren == paren_depth:
                test_paren = None
            paren_depth -= 1
        elif t.text == "{":
            head = head_of(code, i)
            s = classify_brace(head)
            if s.kind == "block" and "(" in [h.text for h in head]:
                # Parameters of the function whose body this is.
                for k, h in enumerate(head):
                    if h.kind == "ident" and h.text in by_old and looks_like_declaration(code, i - len(head) + k):
                        s.shadowed.add(h.text)
            stack.append(s)
        elif t.text == "}":
            if len(stack) > 1:
                stack.pop()
        elif t.text == "using" and i + 2 < len(code):
            j = i + 1
            if code[j].text == "namespace":
                k, name = j + 1, []
                while k < len(code) and code[k].text != ";":
                    name.append(code[k].text)
                    k += 1
                stack[-1].usings.add("".join(name))
            else:
                k, name = j, []
                while k < len(code) and code[k].text not in (";", "="):
                    name.append(code[k].text)
                    k += 1
                if k < len(code) and code[k].text == ";" and "::" in name:
                    parts = strip_global("".join(name).split("::"))
                    if len(parts) >= 2:
                        stack[-1].using_decls.add(("::".join(parts[:-1]), parts[-1]))
        if t.kind != "ident" or t.text not in by_old:
            continue
        prev = code[i - 1].text if i > 0 else ""
        if prev in (".", "->"):
            continue
        if test_paren is not None:
            continue
        q = qualifier_before(code, i)
        for p in by_old[t.text]:
            if q is not None:
                if strip_global(q) == p.ns_path:
                    edits.append((t.start, t.end, p.new))
                continue
            ours = (
                in_namespace(stack, p)
                or any(strip_global(u.split("::")) == p.ns_path for s in stack for u in s.usings)
                or any(d == (p.ns, p.old) for s in stack for d in s.using_decls)
            )
            nxt = code[i + 1].text if i + 1 < len(code) else ""
            if not ours:
                declared = i > 0 and (
                    (code[i - 1].kind == "ident" and prev not in KEYWORDS) or prev in (">", "&", "*", "&&")
                )
                if nxt == "(" and declared:
                    declared_here.add(t.text)
                if nxt == "(" and not declared and t.text not in declared_here:
                    notes.append(f"{path}:{t.line}: {t.text}( outside {p.ns}, left alone (check it is not {p.ns}::{p.old} by ADL)")
                continue
            reason = None
            members = member_classes.get(p.old, ())
            if stack[-1].kind in ("class", "enum"):
                reason = "declared in a class or enum body"
            elif any(s.kind == "class" and s.name in members for s in stack):
                reason = "in an inline member function of a class with a member of that name"
            elif any(s.klass and s.klass in members for s in stack):
                reason = "in a member function of a class with a member of that name"
            elif any(p.old in s.shadowed for s in stack):
                reason = "shadowed by a parameter or local variable"
            elif stack[-1].kind == "block" and looks_like_declaration(code, i):
                stack[-1].shadowed.add(p.old)
                reason = "declared here as a variable"
            if reason:
                notes.append(f"{path}:{t.line}: {t.text} {reason}, left alone")
                continue
            new_members = member_classes.get(p.new, ())
            hidden = (
                any(s.test_body for s in stack)
                and p.new in GTEST_MEMBERS
                or any(s.kind == "class" and s.name in new_members for s in stack)
                or any(s.klass and s.klass in new_members for s in stack)
            )
            if hidden:
                # A member of the new spelling would hide the function here.
                prefix = "" if any(s.name.split("::")[0] == "velk" for s in stack if s.kind == "namespace") else "velk::"
                notes.append(f"{path}:{t.line}: {p.new} would name a member here, written {prefix}{p.ns}::{p.new}")
                edits.append((t.start, t.end, f"{prefix}{p.ns}::{p.new}"))
                continue
            edits.append((t.start, t.end, p.new))
    return edits, tokens


def comment_edits(path, tokens, pairs, own_lib):
    edits = []
    for t in tokens:
        if t.kind not in ("lcomment", "bcomment"):
            continue
        edits.extend(text_edits(t.text, t.start, pairs, own_lib))
    return edits


def text_edits(text, offset, pairs, own_lib):
    edits = []
    for p in pairs:
        qual = r"(?<![\w:])((?:::)?(?:velk::)?" + re.escape(p.ns) + r"::)" + re.escape(p.old) + r"\b"
        for m in re.finditer(qual, text):
            edits.append((offset + m.start() + len(m.group(1)), offset + m.end(), p.new))
        if own_lib == p.ns.split("::")[0] and re.search(r"[A-Z]", p.old):
            bare = r"(?<![\w:.>])" + re.escape(p.old) + r"(?=\(|`)"
            for m in re.finditer(bare, text):
                edits.append((offset + m.start(), offset + m.end(), p.new))
    return edits


def apply(text, edits):
    edits = sorted(set(edits))
    out, last = [], 0
    for s, e, new in edits:
        if s < last:
            continue
        out.append(text[last:s])
        out.append(new)
        last = e
    out.append(text[last:])
    return "".join(out)


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def own_library(rel):
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    if parts[:2] == ["tests", "unit"] and len(parts) > 3:
        return parts[2]
    return ""


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
    return [p for p in out.decode("utf-8", "surrogateescape").split("\0") if p]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="change nothing; exit 1 if anything would change")
    ap.add_argument("--pairs", help='a file of "namespace old new" lines (default: the list in this script)')
    ap.add_argument("--no-format", action="store_true", help="do not run clang-format on the touched files")
    args = ap.parse_args()

    root = subprocess.run(
        ["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True, check=True,
        cwd=os.path.dirname(os.path.abspath(__file__)),
    ).stdout.strip()
    spec = read(args.pairs) if args.pairs else PAIRS
    pairs = [Pair(*line.split()) for line in spec.splitlines() if line.strip() and not line.startswith("#")]

    files = tracked_files(root)
    code_files = [f for f in files if f.split("/")[0] in CODE_DIRS and f.endswith(CODE_SUFFIXES)]
    doc_files = [f for f in files if f.endswith(DOC_SUFFIXES)]
    abs_code = [os.path.join(root, f) for f in code_files]
    member_classes = members_by_name(abs_code, pairs)

    notes, touched = [], []
    for rel in code_files:
        path = os.path.join(root, rel)
        text = read(path)
        edits, tokens = rename_code(rel, text, pairs, member_classes, notes)
        edits += comment_edits(rel, tokens, pairs, own_library(rel))
        new = apply(text, edits)
        if new != text:
            touched.append(rel)
            if not args.check:
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(new)
    for rel in doc_files:
        path = os.path.join(root, rel)
        text = read(path)
        new = apply(text, text_edits(text, 0, pairs, ""))
        if new != text:
            touched.append(rel)
            if not args.check:
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(new)

    for n in notes:
        print(n, file=sys.stderr)
    print(f"{len(touched)} files {'would change' if args.check else 'changed'}", file=sys.stderr)
    for rel in touched:
        print(rel)
    if args.check:
        return 1 if touched else 0
    cpp = [os.path.join(root, f) for f in touched if f.endswith(CODE_SUFFIXES)]
    if cpp and not args.no_format:
        formatter = next((c for c in ("clang-format", "clang-format-14") if shutil.which(c)), None)
        if formatter is None:
            print("clang-format is missing: the touched files are not reformatted", file=sys.stderr)
            return 1
        subprocess.run([formatter, "-i", *cpp], check=True, cwd=root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
