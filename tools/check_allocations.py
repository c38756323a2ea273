#!/usr/bin/env python3
"""Fails when code outside the platform layer calls the system allocator.

Usage: check_allocations.py [--nm NM] ARCHIVE SRC_DIR
       check_allocations.py --self-test

Every allocation of the library has to go through its allocation hooks, so that a host's
allocator sees all of them; the platform's default allocator is the one place that may
reach malloc and its kin. The check reads the undefined symbols of each member of the
internal static library (`nm -A -u`). An archive keeps only a member's basename, so the
platform's members are recognised by the basenames of the sources under SRC_DIR/platform/;
a basename shared by a platform source and another source would make that ambiguous and is
an error in itself.
"""

import argparse
import os
import subprocess
import sys

SYSTEM_ALLOCATOR = {
    "malloc", "calloc", "realloc", "reallocarray", "free", "strdup", "strndup", "wcsdup",
    "aligned_alloc", "posix_memalign", "memalign", "valloc", "pvalloc",
}
# operator new, new[], delete and delete[] in every overload (sized, aligned, nothrow).
OPERATOR_PREFIXES = ("_Znw", "_Zna", "_Zdl", "_Zda")
COMPILED_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")


def is_allocator(symbol):
    return symbol.split("@", 1)[0] in SYSTEM_ALLOCATOR or symbol.startswith(OPERATOR_PREFIXES)


def sources_under(src):
    """(path relative to src, object basename) of each compiled source."""
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(COMPILED_SUFFIXES):
                rel = os.path.relpath(os.path.join(folder, f), src).replace(os.sep, "/")
                yield rel, f + ".o"


def parse_nm(text):
    """(member, symbol) of each line of `nm -A -u ARCHIVE`: 'archive:member: U symbol'."""
    refs = []
    for line in text.splitlines():
        words = line.split()
        if len(words) != 3 or not words[0].endswith(":"):
            continue
        member = words[0][:-1].rsplit(":", 1)[-1]
        # Toolchains for Windows name objects ".obj"; the sources map to ".o" names.
        if member.endswith(".obj"):
            member = member[:-len(".obj")] + ".o"
        refs.append((member, words[2]))
    return refs


def check(refs, sources):
    problems = []
    platform, other = {}, {}
    for rel, obj in sources:
        (platform if rel.startswith("platform/") else other).setdefault(obj, []).append(rel)
    for obj in sorted(platform.keys() & other.keys()):
        problems.append(f"{obj} is built from {', '.join(platform[obj] + other[obj])}: "
                        f"rename one, so the archive's platform members can be told apart")
    if not refs:
        problems.append("nm listed no undefined symbol in the archive")
    allowed = platform.keys() - other.keys()
    calls = [(member, symbol) for member, symbol in refs if is_allocator(symbol)]
    if refs and not calls:
        # The platform's default allocator must reach the system one; finding no caller at
        # all means nm's output is not being read as it should.
        problems.append("no member references the system allocator, not even the platform's")
    for member, symbol in calls:
        if member not in allowed:
            origin = ", ".join(other.get(member, [])) or "a source outside the tree"
            problems.append(f"{member} ({origin}) references {symbol}: "
                            f"allocate through the library's hooks instead")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("archive", nargs="?")
    parser.add_argument("src", nargs="?")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    if not (args.archive and args.src):
        parser.error("ARCHIVE and SRC_DIR are required")
    run = subprocess.run([args.nm, "-A", "-u", args.archive], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"check_allocations: {args.nm} failed on {args.archive}:\n{run.stderr}")
        return 1
    problems = check(parse_nm(run.stdout), list(sources_under(args.src)))
    for p in problems:
        print(p)
    if problems:
        print(f"check_allocations: {len(problems)} problem(s)")
        return 1
    print("check_allocations: only the platform layer calls the system allocator")
    return 0


SOURCES = [("platform/posix/memory.cpp", "memory.cpp.o"), ("crypto/mem.cpp", "mem.cpp.o"),
           ("crypto/err/strings.cpp", "strings.cpp.o"),
           ("crypto/buffer/strings.cpp", "strings.cpp.o")]
NM_HEAD = ("/b/src/libkestrav_internal.a:memory.cpp.o:                 U malloc\n"
           "/b/src/libkestrav_internal.a:memory.cpp.o:                 U free\n"
           "/b/src/libkestrav_internal.a:mem.cpp.o:                 U memcpy\n")

# (title, nm output, sources, words each expected problem contains)
SELF_TEST_CASES = [
    ("only the platform allocates; two non-platform files share a name", NM_HEAD, SOURCES, []),
    ("a core file calls strdup",
     NM_HEAD + "/b/src/libkestrav_internal.a:strings.cpp.o:                 U strdup\n",
     SOURCES, ["strings.cpp.o (crypto/err/strings.cpp, crypto/buffer/strings.cpp) references strdup"]),
    ("a core file uses operator new and delete",
     NM_HEAD + "/b/src/libkestrav_internal.a:mem.cpp.o:                 U _Znwm\n"
               "/b/src/libkestrav_internal.a:mem.cpp.o:                 U _ZdlPvm\n",
     SOURCES, ["references _Znwm", "references _ZdlPvm"]),
    ("a platform and a core file share a name",
     NM_HEAD, SOURCES + [("platform/posix/fatal.cpp", "fatal.cpp.o"),
                         ("crypto/fatal.cpp", "fatal.cpp.o")], ["fatal.cpp.o is built from"]),
    ("an archive whose members reference no allocator at all",
     "/b/src/libkestrav_internal.a:mem.cpp.o:                 U memcpy\n", SOURCES,
     ["not even the platform's"]),
    ("nm printed nothing", "", SOURCES, ["no undefined symbol"]),
]


def self_test():
    failures = 0
    for title, nm_text, sources, expected in SELF_TEST_CASES:
        problems = check(parse_nm(nm_text), sources)
        if len(problems) != len(expected) or not all(
                any(word in p for p in problems) for word in expected):
            failures += 1
            print(f"FAIL {title}: expected {expected}, got {problems}")
    print(f"check_allocations self-test: {len(SELF_TEST_CASES) - failures} passed, "
          f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
