#!/usr/bin/env python3
"""Fails when the shared library's exports and the export list disagree.

Usage: check_exports.py [--nm NM | --objdump OBJDUMP] LIBRARY EXPORTS_TXT SRC_DIR
       check_exports.py --self-test

Three ways they can disagree, each an error:
  - the library's dynamic table defines a symbol that the list does not name (a leak of an
    internal name that hosts could start to depend on);
  - a listed function is defined in the tree but the library does not export it;
  - a function is defined in the tree as exported but the list does not name it, so the
    link hides it and hosts fail to link against it.
A function counts as defined in the tree when a source under SRC_DIR has a definition of
the form `extern "C" KESTRAV_API <type> NAME(...) {`.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

DEFINITION_RE = re.compile(r'extern\s+"C"\s+KESTRAV_API\s+[^;{}()]*?\b([A-Za-z_]\w*)\s*\(')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inc")
# Absolute symbols in a dynamic table are version nodes, not code or data.
IGNORED_TYPES = {"A"}


def read_exports(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.append(line)
    return names


def parse_nm(text):
    """(type, name) of each symbol in `nm -D --defined-only` output, versions stripped."""
    symbols = []
    for line in text.splitlines():
        words = line.split()
        if len(words) == 3:
            kind, name = words[1], words[2]
        elif len(words) == 2:  # a symbol without a value
            kind, name = words[0], words[1]
        else:
            continue
        symbols.append((kind, name.split("@", 1)[0]))
    return symbols


def parse_pe_exports(text):
    """(type, name) of each entry of a DLL's export name table, from `objdump -p`."""
    symbols = []
    in_table = False
    for line in text.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                if line.strip():
                    in_table = False
                continue
            symbols.append(("T", m.group(1)))
    return symbols


def definitions_in(src):
    """NAME -> 'file:line' of each function defined as exported under src."""
    found = {}
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in DEFINITION_RE.finditer(text):
                if is_definition(text, m.end() - 1):
                    line = text.count("\n", 0, m.start()) + 1
                    found.setdefault(m.group(1), f"{path}:{line}")
    return found


def is_definition(text, open_paren):
    """True when the parameter list opening at open_paren is followed by a body."""
    depth = 0
    for i in range(open_paren, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[i + 1:].lstrip().startswith("{")
    return False


def compare(symbols, exports, defined, library="the library", exports_name="exports.txt"):
    problems = []
    listed = set(exports)
    exported = set()
    for kind, name in symbols:
        if kind in IGNORED_TYPES:
            continue
        exported.add(name)
        if name not in listed:
            problems.append(f"{library} exports {name} (type {kind}), "
                            f"which {exports_name} does not list")
    if not exported:
        problems.append(f"{library} has no defined dynamic symbol at all")
    for name in exports:
        if name in defined and name not in exported:
            problems.append(f"{defined[name]}: {name} is listed and defined, "
                            f"but {library} does not export it")
    for name, where in sorted(defined.items()):
        if name not in listed:
            problems.append(f"{where}: {name} is defined as exported, "
                            f"but {exports_name} does not list it")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", help="read a DLL's export table with this objdump")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("library", nargs="?")
    parser.add_argument("exports", nargs="?")
    parser.add_argument("src", nargs="?")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    if not (args.library and args.exports and args.src):
        parser.error("LIBRARY, EXPORTS_TXT and SRC_DIR are required")
    if args.objdump:
        command, parse = [args.objdump, "-p", args.library], parse_pe_exports
    else:
        command, parse = [args.nm, "-D", "--defined-only", args.library], parse_nm
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        print(f"check_exports: {command[0]} failed on {args.library}:\n{run.stderr}")
        return 1
    problems = compare(parse(run.stdout), read_exports(args.exports),
                       definitions_in(args.src), os.path.basename(args.library),
                       os.path.basename(args.exports))
    for p in problems:
        print(p)
    if problems:
        print(f"check_exports: {len(problems)} problem(s)")
        return 1
    print("check_exports: the library exports exactly the listed functions it defines")
    return 0


NM_SAMPLE = """\
0000000000000000 A KESTRAV_1
0000000000002b20 T CRYPTO_free@@KESTRAV_1
0000000000002f60 T CRYPTO_num_locks
"""

# (title, nm output, export list, definitions, words each expected problem contains)
SELF_TEST_CASES = [
    ("agreement, with a version node and a listed function not written yet",
     NM_SAMPLE, ["CRYPTO_free", "CRYPTO_num_locks", "SSL_new"],
     {"CRYPTO_free": "mem.cpp:1", "CRYPTO_num_locks": "lock.cpp:1"}, []),
    ("internal symbol leaks",
     NM_SAMPLE + "0000000000004000 T _Z12CRYPTO_allociPKci\n0000000000008000 B counter\n",
     ["CRYPTO_free", "CRYPTO_num_locks"], {}, ["_Z12CRYPTO_allociPKci", "counter"]),
    ("listed and defined but hidden",
     NM_SAMPLE, ["CRYPTO_free", "CRYPTO_num_locks", "ERR_get_error"],
     {"ERR_get_error": "queue.cpp:9"}, ["queue.cpp:9: ERR_get_error"]),
    ("defined as exported but not listed",
     NM_SAMPLE, ["CRYPTO_free", "CRYPTO_num_locks"],
     {"SSL_peek": "read.cpp:4"}, ["read.cpp:4: SSL_peek"]),
    ("empty dynamic table", "", [], {}, ["no defined dynamic symbol"]),
]

SOURCE_SAMPLE = """\
extern "C" KESTRAV_API int CRYPTO_num_locks(void);
extern "C" KESTRAV_API const SSL_METHOD* SSLv23_client_method(void) { return &kMethod; }
extern "C" KESTRAV_API unsigned long
ERR_get_error(void)
{
  return 0;
}
extern "C" KESTRAV_API void CRYPTO_set_locking_callback(void (*cb)(int, int)) {}
"""


PE_SAMPLE = """\
[Ordinal/Name Pointer] Table
\t[   0] CRYPTO_free
\t[   1] ERR_get_error

The Function Table (interpreted .pdata section contents)
"""


def self_test():
    failures = []
    for title, nm_text, exports, defined, expected in SELF_TEST_CASES:
        problems = compare(parse_nm(nm_text), exports, defined)
        matched = len(problems) == len(expected) and all(
            any(word in p for p in problems) for word in expected)
        if not matched:
            failures.append(f"{title}: expected {expected}, got {problems}")
    with tempfile.TemporaryDirectory() as src:
        with open(os.path.join(src, "api.cpp"), "w", encoding="utf-8") as f:
            f.write(SOURCE_SAMPLE)
        found = {name: where.rsplit(":", 1)[1] for name, where in definitions_in(src).items()}
        want = {"SSLv23_client_method": "2", "ERR_get_error": "3",
                "CRYPTO_set_locking_callback": "8"}
        if found != want:
            failures.append(f"definitions: expected {want}, got {found}")
    pe = parse_pe_exports(PE_SAMPLE)
    if pe != [("T", "CRYPTO_free"), ("T", "ERR_get_error")]:
        failures.append(f"PE export table: got {pe}")
    for f in failures:
        print("FAIL " + f)
    total = len(SELF_TEST_CASES) + 2
    print(f"check_exports self-test: {total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
